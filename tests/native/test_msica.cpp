// The custom actions of setupkitca in the simulated installer: their inputs from properties or
// CustomActionData, their results and log lines, the kept copy of MergeFiles with its rollback
// and commit, and fault sweeps over every action.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "linefiles.h"
#include "listing.h"
#include "sim.h"
#include "sim_installer.h"
#include "sim_plugin.h"
#include "sim_services.h"
#include "sim_wide.h"
#include "sweep.h"
#include "workdir.h"

extern "C" {
unsigned SetupKitCountDir(unsigned long hInstall);
unsigned SetupKitIsHttpRunning(unsigned long hInstall);
unsigned SetupKitGetHostName(unsigned long hInstall);
unsigned SetupKitGetServerDependents(unsigned long hInstall);
unsigned SetupKitMergeFiles(unsigned long hInstall);
unsigned SetupKitMergeFilesRollback(unsigned long hInstall);
unsigned SetupKitMergeFilesCommit(unsigned long hInstall);
}

namespace {

typedef unsigned (*Entry)(unsigned long);
const unsigned kSuccess = 0, kFailure = 1603;
const std::string kOld = "zeta\r\nAlpha\nlast";   // a lone LF, no final line end
const std::string kMerged = "Alpha\r\nb\r\nlast\r\nMid\r\nzeta\r\n";
const std::string kPaths = "C:\\a\\b\\x.txt\r\nC:\\a\\y.txt\r\n";   // C:, C:\a, C:\a\b

// A port on 127.0.0.1 that nothing listens on.
const char* kClosedPort = "1";

class Actions : public ::testing::Test {
protected:
    WorkDir work;
    void SetUp() override { Prepare(); }
    void TearDown() override {
        EXPECT_EQ(sim::outstanding(), sim::Outstanding()) << sim::to_string(sim::outstanding());
        EXPECT_EQ(sim::bad_global_frees(), 0);
    }
    // The simulated system of every test: a temporary folder of its own, a host name, a
    // service with two dependents, and the files.
    void Prepare() {
        sim::reset();
        ASSERT_EQ(std::system(("rm -rf '" + (work / "tmp") + "'").c_str()), 0);
        mkdir((work / "tmp").c_str(), 0700);
        sim::set_temp_path(work / "tmp");
        sim::set_host_name("build-host");
        sim::add_service({"Base", "Base", 4, {}});
        sim::add_service({"Alpha", "Alpha", 4, {"Base"}});
        sim::add_service({"Beta", "Beta", 4, {"Base"}});
        Spit(work / "paths.txt", kPaths);
        Spit(work / "lines.txt", kOld);
    }
    std::string Lines() { return Slurp(work / "lines.txt").value_or("(missing)"); }
    std::vector<std::string> Kept() { return Listing(work / "tmp"); }
    std::string KeptBytes() {
        std::vector<std::string> kept = Kept();
        return kept.size() == 1 ? Slurp(work / ("tmp/" + kept[0])).value_or("") : "(" + std::to_string(kept.size()) + ")";
    }
    std::string Property(const std::string& name) {
        auto p = sim::properties();
        return p.count(name) ? p[name] : "(unset)";
    }
    // The deferred merge's data: the work folder's lines and three strings, the separator and
    // the escape among them ("b", "Mid" and "a;^" is not: see the list's escape).
    std::string MergeData() {
        return "SETUPKIT_MERGEFILES_FILE=" + (work / "lines.txt") + ";SETUPKIT_MERGEFILES_STRINGS=b|Mid";
    }
};

TEST_F(Actions, ImmediateActionsSetTheirResultsAndLogOneLine) {
    struct Case {
        Entry entry;
        std::map<std::string, std::string> in;
        std::map<std::string, std::string> out;
        std::string line;
    } cases[] = {
        {SetupKitCountDir, {{"SETUPKIT_COUNTDIR_FILE", work / "paths.txt"}}, {{"SETUPKIT_COUNTDIR_RESULT", "3"}},
         "SetupKitCountDir: CountDirW(\"" + (work / "paths.txt") + "\") = 3"},
        {SetupKitIsHttpRunning, {{"SETUPKIT_ISHTTPRUNNING_HOST", "127.0.0.1"}, {"SETUPKIT_ISHTTPRUNNING_PORT", kClosedPort}},
         {{"SETUPKIT_ISHTTPRUNNING_RESULT", "-1"}}, "SetupKitIsHttpRunning: IsHttpRunningW(\"127.0.0.1\", 1) = -1"},
        {SetupKitGetHostName, {}, {{"SETUPKIT_GETHOSTNAME_RESULT", "0"}, {"SETUPKIT_GETHOSTNAME_TEXT", "build-host"}},
         "SetupKitGetHostName: sk_gethostnameW() = 0 \"build-host\""},
        {SetupKitGetServerDependents, {{"SETUPKIT_GETSERVERDEPENDENTS_SERVICE", "Base"}},
         {{"SETUPKIT_GETSERVERDEPENDENTS_RESULT", "0"}, {"SETUPKIT_GETSERVERDEPENDENTS_TEXT", "Alpha;Beta"}},
         "SetupKitGetServerDependents: sk_getServerDependentsW(\"Base\") = 0 \"Alpha;Beta\""},
        {SetupKitMergeFiles, {{"SETUPKIT_MERGEFILES_FILE", work / "lines.txt"}, {"SETUPKIT_MERGEFILES_STRINGS", "b|Mid"}},
         {{"SETUPKIT_MERGEFILES_RESULT", "0"}},
         "SetupKitMergeFiles: mergefilesW(\"" + (work / "lines.txt") + "\", 2 strings) = 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Prepare();
        for (const auto& p : c.in) sim::set_property(p.first, p.second);
        EXPECT_EQ(c.entry(sim::installer()), kSuccess);
        for (const auto& p : c.out) EXPECT_EQ(Property(p.first), p.second) << p.first;
        EXPECT_EQ(sim::installer_log(), std::vector<std::string>{c.line});
        EXPECT_EQ(sim::outstanding(), sim::Outstanding()) << sim::to_string(sim::outstanding());
    }
    EXPECT_EQ(Lines(), kMerged);
    EXPECT_EQ(Kept(), std::vector<std::string>{});   // nothing kept when the merge runs at once
}

// Deferred, an action reads CustomActionData alone (the properties of the same names hold bad
// inputs), sets no property and says so in its line.
TEST_F(Actions, DeferredActionsReadTheirDataAndSetNoProperty) {
    struct Case {
        Entry entry;
        std::string data;
        std::string line;
    } cases[] = {
        {SetupKitCountDir, "SETUPKIT_COUNTDIR_FILE=" + (work / "paths.txt"),
         "SetupKitCountDir (deferred): CountDirW(\"" + (work / "paths.txt") + "\") = 3"},
        {SetupKitIsHttpRunning, "SETUPKIT_ISHTTPRUNNING_PORT=1;SETUPKIT_ISHTTPRUNNING_HOST=127.0.0.1",
         "SetupKitIsHttpRunning (deferred): IsHttpRunningW(\"127.0.0.1\", 1) = -1"},
        {SetupKitGetHostName, "", "SetupKitGetHostName (deferred): sk_gethostnameW() = 0 \"build-host\""},
        {SetupKitGetServerDependents, "SETUPKIT_GETSERVERDEPENDENTS_SERVICE=Base",
         "SetupKitGetServerDependents (deferred): sk_getServerDependentsW(\"Base\") = 0 \"Alpha;Beta\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Prepare();
        sim::set_run_mode(sim::RunMode::kDeferred);
        sim::set_property("SETUPKIT_COUNTDIR_FILE", work / "missing.txt");
        sim::set_property("SETUPKIT_ISHTTPRUNNING_HOST", "no such host");
        sim::set_property("SETUPKIT_GETSERVERDEPENDENTS_SERVICE", "Nope");
        sim::set_property("CustomActionData", c.data);
        auto before = sim::properties();
        EXPECT_EQ(c.entry(sim::installer()), kSuccess);
        EXPECT_EQ(sim::properties(), before);
        EXPECT_EQ(sim::installer_log(), std::vector<std::string>{c.line});
    }
}

// A text handed to us stays as it was in the log, its brackets not read as property references
// and its line ends as spaces; the service's failure comes back without the system's CR LF.
TEST_F(Actions, ServerDependentsFailureGivesTheMessageAsAValue) {
    sim::set_property("SETUPKIT_GETSERVERDEPENDENTS_SERVICE", "No[Such]Service");
    sim::set_property("Such", "property text");
    EXPECT_EQ(SetupKitGetServerDependents(sim::installer()), kSuccess);
    EXPECT_EQ(Property("SETUPKIT_GETSERVERDEPENDENTS_RESULT"), "-1");
    EXPECT_EQ(Property("SETUPKIT_GETSERVERDEPENDENTS_TEXT"), "No service by that name is installed.");
    EXPECT_EQ(sim::installer_log(), std::vector<std::string>{"SetupKitGetServerDependents: sk_getServerDependentsW("
                                                             "\"No[Such]Service\") = -1 \"No service by that name is "
                                                             "installed.\""});
    // A refused service manager: the export would end the process; the action gives -1 and the
    // installation goes on.
    Prepare();
    sim::deny_manager(5);
    sim::set_property("SETUPKIT_GETSERVERDEPENDENTS_SERVICE", "Base");
    EXPECT_EQ(SetupKitGetServerDependents(sim::installer()), kSuccess);
    EXPECT_EQ(Property("SETUPKIT_GETSERVERDEPENDENTS_RESULT"), "-1");
    EXPECT_EQ(Property("SETUPKIT_GETSERVERDEPENDENTS_TEXT"), "The account may not do that: access refused.");
}

TEST_F(Actions, MisuseFailsTheInstallationWithOneLine) {
    struct Case {
        Entry entry;
        bool deferred;
        std::map<std::string, std::string> in;
        std::string line;
    } cases[] = {
        {SetupKitCountDir, false, {}, "SetupKitCountDir: SETUPKIT_COUNTDIR_FILE is missing"},
        {SetupKitCountDir, false, {{"SETUPKIT_COUNTDIR_FILE", "x^"}},
         "SetupKitCountDir: SETUPKIT_COUNTDIR_FILE ends in the escape character ^"},
        {SetupKitIsHttpRunning, false, {{"SETUPKIT_ISHTTPRUNNING_PORT", "80"}},
         "SetupKitIsHttpRunning: SETUPKIT_ISHTTPRUNNING_HOST is missing"},
        {SetupKitIsHttpRunning, false, {{"SETUPKIT_ISHTTPRUNNING_HOST", "h"}},
         "SetupKitIsHttpRunning: SETUPKIT_ISHTTPRUNNING_PORT is missing"},
        {SetupKitIsHttpRunning, false, {{"SETUPKIT_ISHTTPRUNNING_HOST", "h"}, {"SETUPKIT_ISHTTPRUNNING_PORT", "65536"}},
         "SetupKitIsHttpRunning: SETUPKIT_ISHTTPRUNNING_PORT is not a port number (0 to 65535)"},
        {SetupKitGetServerDependents, false, {},
         "SetupKitGetServerDependents: SETUPKIT_GETSERVERDEPENDENTS_SERVICE is missing"},
        {SetupKitMergeFiles, false, {{"SETUPKIT_MERGEFILES_FILE", "f"}, {"SETUPKIT_MERGEFILES_STRINGS", "b|c^"}},
         "SetupKitMergeFiles: SETUPKIT_MERGEFILES_STRINGS holds a string that ends in the escape character ^"},
        {SetupKitCountDir, true, {{"CustomActionData", "SETUPKIT_COUNTDIR_FILE"}},
         "SetupKitCountDir (deferred): CustomActionData is not KEY=value pairs separated by ;"},
        {SetupKitCountDir, true, {{"CustomActionData", "OTHER=1"}, {"SETUPKIT_COUNTDIR_FILE", "f"}},
         "SetupKitCountDir (deferred): SETUPKIT_COUNTDIR_FILE is missing from CustomActionData"},
        {SetupKitMergeFilesRollback, false, {{"CustomActionData", "=x"}},
         "SetupKitMergeFilesRollback (rollback): CustomActionData is not KEY=value pairs separated by ;"},
        {SetupKitMergeFilesCommit, false, {},
         "SetupKitMergeFilesCommit (commit): SETUPKIT_MERGEFILES_FILE is missing from CustomActionData"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Prepare();
        if (c.deferred) sim::set_run_mode(sim::RunMode::kDeferred);
        for (const auto& p : c.in) sim::set_property(p.first, p.second);
        auto before = sim::properties();
        EXPECT_EQ(c.entry(sim::installer()), kFailure);
        EXPECT_EQ(sim::installer_log(), std::vector<std::string>{c.line});
        EXPECT_EQ(sim::properties(), before);
    }
    EXPECT_EQ(Lines(), kOld);
}

// The deferred merge keeps the old bytes; its rollback puts them back into the same file and
// its commit removes them; each names its own kind.
TEST_F(Actions, DeferredMergeKeepsTheOldBytesForItsRollbackOrCommit) {
    for (bool rollback : {true, false}) {
        SCOPED_TRACE(rollback ? "rollback" : "commit");
        Prepare();
        struct stat before;
        ASSERT_EQ(stat((work / "lines.txt").c_str(), &before), 0);
        sim::set_run_mode(sim::RunMode::kDeferred);
        sim::set_property("CustomActionData", MergeData());
        EXPECT_EQ(SetupKitMergeFiles(sim::installer()), kSuccess);
        EXPECT_EQ(Lines(), kMerged);
        ASSERT_EQ(Kept().size(), 1u);
        std::string kept = work / ("tmp/" + Kept()[0]);
        EXPECT_EQ(KeptBytes(), kOld);
        EXPECT_EQ(sim::installer_log(), std::vector<std::string>{"SetupKitMergeFiles (deferred): mergefilesW(\"" +
                                                                 (work / "lines.txt") +
                                                                 "\", 2 strings) = 0, old bytes kept in \"" + kept + "\""});

        sim::reset();
        sim::set_temp_path(work / "tmp");
        sim::set_run_mode(rollback ? sim::RunMode::kRollback : sim::RunMode::kCommit);
        sim::set_property("CustomActionData", MergeData());
        EXPECT_EQ((rollback ? SetupKitMergeFilesRollback : SetupKitMergeFilesCommit)(sim::installer()), kSuccess);
        EXPECT_EQ(Lines(), rollback ? kOld : kMerged);
        EXPECT_EQ(Kept(), std::vector<std::string>{});
        std::string file = "\"" + (work / "lines.txt") + "\"";
        EXPECT_EQ(sim::installer_log(),
                  std::vector<std::string>{rollback ? "SetupKitMergeFilesRollback (rollback): " + file + " put back from \"" +
                                                          kept + "\""
                                                    : "SetupKitMergeFilesCommit (commit): " + file + ": removed \"" +
                                                          kept + "\""});
        struct stat after;
        ASSERT_EQ(stat((work / "lines.txt").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);   // the same file, written in place
    }
}

TEST_F(Actions, MergeFamilyWithoutAKeptCopy) {
    // No temporary folder to keep the old bytes in: the file is left as it was.
    sim::set_run_mode(sim::RunMode::kDeferred);
    sim::set_property("CustomActionData", MergeData());
    sim::fail("GetTempPathW");
    EXPECT_EQ(SetupKitMergeFiles(sim::installer()), kSuccess);
    EXPECT_EQ(Lines(), kOld);
    ASSERT_EQ(sim::installer_log().size(), 1u);
    EXPECT_NE(sim::installer_log()[0].find(", 2 strings) = -6, old bytes cannot be kept: file left as it was"),
              std::string::npos);
    // A file that cannot be opened for reading has nothing to keep and is not merged, even
    // when it opens a moment later: its merge would have no way back.
    for (bool missing : {true, false}) {
        Prepare();
        sim::set_run_mode(sim::RunMode::kDeferred);
        sim::set_property("CustomActionData", MergeData());
        if (missing)
            std::remove((work / "lines.txt").c_str());
        else
            sim::fail("CreateFileW", 1, 32 /* ERROR_SHARING_VIOLATION */);
        EXPECT_EQ(SetupKitMergeFiles(sim::installer()), kSuccess);
        ASSERT_EQ(sim::installer_log().size(), 1u);
        EXPECT_NE(sim::installer_log()[0].find(", 2 strings) = -1, nothing kept"), std::string::npos)
            << sim::installer_log()[0];
        EXPECT_EQ(Lines(), missing ? "(missing)" : kOld);
        EXPECT_EQ(Kept(), std::vector<std::string>{});
    }
    // A rollback or commit with nothing kept says so and leaves the file.
    for (sim::RunMode mode : {sim::RunMode::kRollback, sim::RunMode::kCommit}) {
        Prepare();
        sim::set_run_mode(mode);
        sim::set_property("CustomActionData", MergeData());
        Entry entry = mode == sim::RunMode::kRollback ? SetupKitMergeFilesRollback : SetupKitMergeFilesCommit;
        EXPECT_EQ(entry(sim::installer()), kSuccess);
        ASSERT_EQ(sim::installer_log().size(), 1u);
        EXPECT_NE(sim::installer_log()[0].find(": nothing kept in \""), std::string::npos) << sim::installer_log()[0];
        EXPECT_EQ(Lines(), kOld);
    }
}

TEST_F(Actions, RollbackThatCannotWriteTheFileKeepsTheOldBytes) {
    sim::set_run_mode(sim::RunMode::kDeferred);
    sim::set_property("CustomActionData", MergeData());
    ASSERT_EQ(SetupKitMergeFiles(sim::installer()), kSuccess);
    sim::reset();
    sim::set_temp_path(work / "tmp");
    sim::set_run_mode(sim::RunMode::kRollback);
    sim::set_property("CustomActionData", MergeData());
    sim::fail("WriteFile");
    EXPECT_EQ(SetupKitMergeFilesRollback(sim::installer()), kSuccess);
    ASSERT_EQ(sim::installer_log().size(), 1u);
    EXPECT_NE(sim::installer_log()[0].find(" cannot be written: its old bytes stay in \""), std::string::npos);
    EXPECT_EQ(KeptBytes(), kOld);
    // Tried again, it puts them back.
    sim::reset();
    sim::set_temp_path(work / "tmp");
    sim::set_run_mode(sim::RunMode::kRollback);
    sim::set_property("CustomActionData", MergeData());
    EXPECT_EQ(SetupKitMergeFilesRollback(sim::installer()), kSuccess);
    EXPECT_EQ(Lines(), kOld);
    EXPECT_EQ(Kept(), std::vector<std::string>{});
}

// ---- fault sweeps -------------------------------------------------------------------------
// Each platform call of each action fails in turn: the action ends with success or the
// installation's failure, writes at most one line, leaves nothing open or allocated, and never
// ends the process; a merge leaves the file as it was or merged, and merged only with its old
// bytes kept where it runs deferred.

struct SweepCase {
    const char* name;
    Entry entry;
    sim::RunMode mode;
    std::map<std::string, std::string> in;   // "@" in a value stands for the work folder
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class ActionSweeps : public Actions, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(ActionSweeps, EveryFailingCallEndsTheActionCleanly) {
    const SweepCase& c = GetParam();
    bool afterMerge = c.mode == sim::RunMode::kRollback || c.mode == sim::RunMode::kCommit;
    std::string keptAfterMerge;
    auto prepare = [&] {
        Prepare();
        if (afterMerge) {   // a deferred merge ran before, and kept the old bytes
            sim::set_run_mode(sim::RunMode::kDeferred);
            sim::set_property("CustomActionData", MergeData());
            ASSERT_EQ(SetupKitMergeFiles(sim::installer()), kSuccess);
            sim::reset();
            sim::set_temp_path(work / "tmp");
        }
        sim::set_run_mode(c.mode);
        for (const auto& p : c.in) {
            std::string v = p.second;
            for (size_t at; (at = v.find('@')) != std::string::npos;) v.replace(at, 1, work.path);
            sim::set_property(p.first, v);
        }
    };
    auto call = [&] { return (int)c.entry(sim::installer()); };
    auto check = [&](const SweepRun& run) {
        std::string failed = "call " + std::to_string(run.k) + " (" + run.call + ")";
        // One line, unless the failure was in writing it.
        bool logs = run.call != "MsiCreateRecord" && run.call != "MsiRecordSetStringW" && run.call != "MsiProcessMessage";
        EXPECT_EQ(sim::installer_log().size(), logs ? 1u : 0u) << failed;
        // The installation fails only when the action cannot read its inputs or tell how it runs.
        if (run.result == (int)kFailure) {
            EXPECT_TRUE(run.call == "MsiGetPropertyW" || run.call == "malloc" || run.call == "MsiGetMode") << failed;
        }
        // Immediately, a result is there for the package to judge.
        if (run.result == (int)kSuccess && c.mode == sim::RunMode::kImmediate && run.call != "MsiSetPropertyW") {
            bool any = false;
            for (const auto& p : sim::properties())
                any = any || (p.first.size() > 7 && p.first.compare(p.first.size() - 7, 7, "_RESULT") == 0);
            EXPECT_TRUE(any) << failed;
        }
        std::string lines = Lines();
        if (c.entry == SetupKitMergeFiles) {
            EXPECT_TRUE(lines == kOld || lines == kMerged) << failed << ": " << lines;
            if (c.mode == sim::RunMode::kDeferred && lines == kMerged) {
                EXPECT_EQ(KeptBytes(), kOld) << failed;
            }
        } else if (c.mode == sim::RunMode::kRollback) {
            // Put back, or the old bytes still kept for another try.
            EXPECT_TRUE(lines == kOld || KeptBytes() == kOld) << failed;
        } else if (c.mode == sim::RunMode::kCommit) {
            EXPECT_EQ(lines, kMerged) << failed;
        }
    };
    std::vector<SweepRun> runs = Sweep(prepare, call, {(int)kSuccess, (int)kFailure}, check);
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back().result, (int)kSuccess);
    EXPECT_GT(runs.size(), 3u);
}

const char* const kMergeIn = "SETUPKIT_MERGEFILES_FILE=@/lines.txt;SETUPKIT_MERGEFILES_STRINGS=b|Mid";

INSTANTIATE_TEST_SUITE_P(
    EveryAction, ActionSweeps,
    ::testing::Values(
        SweepCase{"CountDir", SetupKitCountDir, sim::RunMode::kImmediate, {{"SETUPKIT_COUNTDIR_FILE", "@/paths.txt"}}},
        SweepCase{"CountDirDeferred", SetupKitCountDir, sim::RunMode::kDeferred,
                  {{"CustomActionData", "SETUPKIT_COUNTDIR_FILE=@/paths.txt"}}},
        SweepCase{"IsHttpRunning", SetupKitIsHttpRunning, sim::RunMode::kImmediate,
                  {{"SETUPKIT_ISHTTPRUNNING_HOST", "127.0.0.1"}, {"SETUPKIT_ISHTTPRUNNING_PORT", kClosedPort}}},
        SweepCase{"GetHostName", SetupKitGetHostName, sim::RunMode::kImmediate, {}},
        SweepCase{"GetServerDependents", SetupKitGetServerDependents, sim::RunMode::kImmediate,
                  {{"SETUPKIT_GETSERVERDEPENDENTS_SERVICE", "Base"}}},
        SweepCase{"GetServerDependentsDeferred", SetupKitGetServerDependents, sim::RunMode::kDeferred,
                  {{"CustomActionData", "SETUPKIT_GETSERVERDEPENDENTS_SERVICE=Base"}}},
        SweepCase{"MergeFiles", SetupKitMergeFiles, sim::RunMode::kImmediate,
                  {{"SETUPKIT_MERGEFILES_FILE", "@/lines.txt"}, {"SETUPKIT_MERGEFILES_STRINGS", "b|Mid"}}},
        SweepCase{"MergeFilesDeferred", SetupKitMergeFiles, sim::RunMode::kDeferred, {{"CustomActionData", kMergeIn}}},
        SweepCase{"MergeFilesRollback", SetupKitMergeFilesRollback, sim::RunMode::kRollback,
                  {{"CustomActionData", kMergeIn}}},
        SweepCase{"MergeFilesCommit", SetupKitMergeFilesCommit, sim::RunMode::kCommit,
                  {{"CustomActionData", kMergeIn}}}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

} // namespace
