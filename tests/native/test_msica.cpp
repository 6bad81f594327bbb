// The custom actions of setupkitca in the simulated installer: their inputs from properties or
// CustomActionData, their results and log lines, the kept copy of MergeFiles with its rollback
// and commit, and fault sweeps over every action.
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "linefiles.h"
#include "listing.h"
#include "sim.h"
#include "sim_installer.h"
#include "sim_plugin.h"
#include "sim_security.h"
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
unsigned SetupKitMergeFilesToken(unsigned long hInstall);
}

namespace {

typedef unsigned (*Entry)(unsigned long);
const unsigned kSuccess = 0, kFailure = 1603;
const std::string kOld = "zeta\r\nAlpha\nlast";   // a lone LF, no final line end
const std::string kMerged = "Alpha\r\nb\r\nlast\r\nMid\r\nzeta\r\n";
const std::string kPaths = "C:\\a\\b\\x.txt\r\nC:\\a\\y.txt\r\n";   // C:, C:\a, C:\a\b

// The installation's token of the merges' data.
const std::string kToken = "0123456789abcdef0123456789abcdef";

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
        std::error_code gone;
        std::filesystem::remove_all(work / "tmp", gone);
        ASSERT_FALSE(gone) << gone.message();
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
    // The installation's folder of kept copies, and what it holds.
    std::string KeptFolder() { return work / ("tmp/setupkit-" + kToken); }
    std::vector<std::string> Kept() { return Listing(KeptFolder()); }
    // Whether the copies there (the merge's before and after it) hold these old bytes.
    bool KeptHolds(const std::string& old) {
        std::vector<std::string> kept = Kept();
        for (const std::string& name : kept) {
            std::string bytes = Slurp(KeptFolder() + "/" + name).value_or("");
            if (bytes.size() <= old.size() || bytes.find(old) == std::string::npos) return false;
        }
        return !kept.empty();
    }
    std::string Property(const std::string& name) {
        auto p = sim::properties();
        return p.count(name) ? p[name] : "(unset)";
    }
    // The deferred merge's data: the work folder's lines and three strings, the separator and
    // the escape among them ("b", "Mid" and "a;^" is not: see the list's escape).
    std::string MergeData(const std::string& token = kToken) {
        return "SETUPKIT_MERGEFILES_FILE=" + (work / "lines.txt") +
               ";SETUPKIT_MERGEFILES_STRINGS=b|Mid;SETUPKIT_MERGEFILES_TOKEN=" + token;
    }
    // Runs the merge family's action in that mode with that data; its log.
    std::vector<std::string> Run(Entry entry, sim::RunMode mode, const std::string& data) {
        sim::reset();
        sim::set_temp_path(work / "tmp");
        sim::set_run_mode(mode);
        sim::set_property("CustomActionData", data);
        EXPECT_EQ(entry(sim::installer()), kSuccess);
        return sim::installer_log();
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
        // The copy with the merged text, in place of the one from before the merge.
        ASSERT_EQ(Kept().size(), 1u);
        std::string kept = KeptFolder() + "/" + Kept()[0];
        EXPECT_EQ(kept.substr(kept.size() - 8), "-01.undo");
        EXPECT_TRUE(KeptHolds(kOld));
        EXPECT_EQ(sim::installer_log(), std::vector<std::string>{"SetupKitMergeFiles (deferred): mergefilesW(\"" +
                                                                 (work / "lines.txt") +
                                                                 "\", 2 strings) = 0, old bytes kept in \"" + kept + "\""});

        sim::reset();
        sim::set_temp_path(work / "tmp");
        sim::set_run_mode(rollback ? sim::RunMode::kRollback : sim::RunMode::kCommit);
        sim::set_property("CustomActionData", MergeData());
        EXPECT_EQ((rollback ? SetupKitMergeFilesRollback : SetupKitMergeFilesCommit)(sim::installer()), kSuccess);
        EXPECT_EQ(Lines(), rollback ? kOld : kMerged);
        // The copy goes, and the installation's folder with it.
        EXPECT_EQ(Listing(work / "tmp"), std::vector<std::string>{});
        std::string file = "\"" + (work / "lines.txt") + "\"";
        EXPECT_EQ(sim::installer_log(),
                  std::vector<std::string>{rollback ? "SetupKitMergeFilesRollback (rollback): " + file + " put back from \"" +
                                                          kept + "\""
                                                    : "SetupKitMergeFilesCommit (commit): " + file + ": 1 copy removed from \"" +
                                                          KeptFolder() + "/\""});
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
    EXPECT_NE(sim::installer_log()[0].find(", 2 strings) = -6, old bytes cannot be kept (the temporary folder is not "
                                           "known): file left as it was"),
              std::string::npos)
        << sim::installer_log()[0];
    // A file that cannot be opened for reading has nothing to keep and is not merged, even
    // when it opens a moment later: its merge would have no way back.
    for (bool missing : {true, false}) {
        Prepare();
        sim::set_run_mode(sim::RunMode::kDeferred);
        sim::set_property("CustomActionData", MergeData());
        if (missing)
            std::remove((work / "lines.txt").c_str());
        else
            sim::fail("_wopen");
        EXPECT_EQ(SetupKitMergeFiles(sim::installer()), kSuccess);
        ASSERT_EQ(sim::installer_log().size(), 1u);
        EXPECT_NE(sim::installer_log()[0].find(", 2 strings) = -1, nothing kept: the file cannot be opened, and is not "
                                               "merged"),
                  std::string::npos)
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
        EXPECT_NE(sim::installer_log()[0].find(": nothing kept, this installation has no folder of copies"),
                  std::string::npos)
            << sim::installer_log()[0];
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
    sim::fail("_write");
    EXPECT_EQ(SetupKitMergeFilesRollback(sim::installer()), kSuccess);
    ASSERT_EQ(sim::installer_log().size(), 1u);
    EXPECT_NE(sim::installer_log()[0].find(": not put back, the old bytes cannot be written into the file: \""),
              std::string::npos)
        << sim::installer_log()[0];
    EXPECT_TRUE(KeptHolds(kOld));
    // Tried again, it puts them back.
    sim::reset();
    sim::set_temp_path(work / "tmp");
    sim::set_run_mode(sim::RunMode::kRollback);
    sim::set_property("CustomActionData", MergeData());
    EXPECT_EQ(SetupKitMergeFilesRollback(sim::installer()), kSuccess);
    EXPECT_EQ(Lines(), kOld);
    EXPECT_EQ(Kept(), std::vector<std::string>{});
}

// ---- the kept copies' folder ---------------------------------------------------------------
// What stands in the installation's folder's place, or at its copy's name, before the merge:
// whatever another account could have put there, or a link or folder in place of a file. The
// merge leaves the file (-6) and says why; the rollback refuses the folder and leaves the file;
// nothing planted is written to or through.

const uid_t kOther = 65534;   // nobody

struct Plant {
    const char* what;
    std::function<void(const std::string& folder, const std::string& copy, const std::string& work)> plant;
    const char* why;        // why the merge refuses, or null: the merge takes the next name
    const char* rollback;   // what the rollback's line says
};

TEST_F(Actions, NothingPlantedSteersTheKeptCopies) {
    auto run = [](const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; };
    const std::vector<Plant> plants = {
        {"a folder of another account",
         [&](const std::string& f, const std::string&, const std::string&) {
             run("mkdir '" + f + "' && chown " + std::to_string(kOther) + " '" + f + "'");
         },
         "it is owned by another account", "\" is refused: it is owned by another account"},
        {"a folder that everyone may write",
         [&](const std::string& f, const std::string&, const std::string&) { run("mkdir -m 777 '" + f + "'"); },
         "its DACL lets another account write in it", "\" is refused: its DACL lets another account write in it"},
        {"a folder that another group may write",
         [&](const std::string& f, const std::string&, const std::string&) {
             run("mkdir -m 770 '" + f + "' && chgrp " + std::to_string(kOther) + " '" + f + "'");
         },
         "its DACL lets another account write in it", "\" is refused: its DACL lets another account write in it"},
        {"a link to a folder of ours",
         [&](const std::string& f, const std::string&, const std::string& w) {
             run("mkdir -m 700 '" + w + "/ours' && ln -s '" + w + "/ours' '" + f + "'");
         },
         "a file or link stands in its place", "\" is refused: a file or link stands in its place"},
        {"a file", [&](const std::string& f, const std::string&, const std::string&) { Spit(f, "planted\r\n"); },
         "a file or link stands in its place", "\" is refused: a file or link stands in its place"},
        // Within the folder, at the name of the first merge's copy: the merge takes the next
        // name, and its rollback puts the file back from its own copy.
        {"a folder at the copy's name",
         [&](const std::string& f, const std::string& c, const std::string&) {
             run("mkdir -m 770 '" + f + "' && mkdir '" + c + "'");
         },
         nullptr, "-02.undo\""},
        {"a link at the copy's name",
         [&](const std::string& f, const std::string& c, const std::string& w) {
             Spit(w + "/theirs.txt", "planted\r\n");
             run("mkdir -m 770 '" + f + "' && ln -s '" + w + "/theirs.txt' '" + c + "'");
         },
         nullptr, "-02.undo\""},
        // The system matches names without regard to case: so does the search for the copies.
        {"a file at the copy's name in capitals",
         [&](const std::string& f, const std::string& c, const std::string&) {
             std::string upper = c.substr(f.size());
             for (char& ch : upper) ch = (char)std::toupper((unsigned char)ch);
             run("mkdir -m 770 '" + f + "'");
             Spit(f + upper, "planted\r\n");
         },
         nullptr, "-02.undo\""},
    };
    for (const Plant& p : plants) {
        SCOPED_TRACE(p.what);
        Prepare();
        struct stat file;
        ASSERT_EQ(stat((work / "lines.txt").c_str(), &file), 0);
        char name[40];
        std::snprintf(name, sizeof name, "/%08x-%016llx-01.kept", (unsigned)file.st_dev, (unsigned long long)file.st_ino);
        p.plant(KeptFolder(), KeptFolder() + name, work.path);
        std::vector<std::string> log = Run(SetupKitMergeFiles, sim::RunMode::kDeferred, MergeData());
        ASSERT_EQ(log.size(), 1u);
        if (p.why != nullptr) {
            EXPECT_NE(log[0].find(std::string(", 2 strings) = -6, old bytes cannot be kept (") + p.why +
                                  "): file left as it was"),
                      std::string::npos)
                << log[0];
            EXPECT_EQ(Lines(), kOld);
        } else {
            EXPECT_NE(log[0].find(", 2 strings) = 0, old bytes kept in \""), std::string::npos) << log[0];
            EXPECT_EQ(Lines(), kMerged);
        }
        log = Run(SetupKitMergeFilesRollback, sim::RunMode::kRollback, MergeData());
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find(p.rollback), std::string::npos) << log[0];
        EXPECT_EQ(Lines(), kOld);
        if (Slurp(work / "theirs.txt")) {
            EXPECT_EQ(*Slurp(work / "theirs.txt"), "planted\r\n");
        }
        EXPECT_EQ(sim::outstanding(), sim::Outstanding()) << sim::to_string(sim::outstanding());
        for (const std::string& planted : {KeptFolder(), work / "ours", work / "theirs.txt"}) RemoveTree(planted);
    }
}

// Two merges of one file in one installation: each keeps its own copies, and the rollbacks
// (the second's first) put back the file as each merge found it, so as it was before the
// installation.
TEST_F(Actions, TwoMergesOfOneFileRollBackToTheStateBeforeTheInstallation) {
    std::string second = "SETUPKIT_MERGEFILES_FILE=" + (work / "lines.txt") +
                         ";SETUPKIT_MERGEFILES_STRINGS=c;SETUPKIT_MERGEFILES_TOKEN=" + kToken;
    ASSERT_EQ(Run(SetupKitMergeFiles, sim::RunMode::kDeferred, MergeData()).size(), 1u);
    std::vector<std::string> log = Run(SetupKitMergeFiles, sim::RunMode::kDeferred, second);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(", 1 string) = 0, old bytes kept in \"" + KeptFolder() + "/"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("-02.undo\""), std::string::npos) << log[0];
    EXPECT_EQ(Lines(), "Alpha\r\nb\r\nc\r\nlast\r\nMid\r\nzeta\r\n");
    log = Run(SetupKitMergeFilesRollback, sim::RunMode::kRollback, second);
    EXPECT_NE(log.at(0).find("-02.undo\""), std::string::npos) << log[0];
    EXPECT_EQ(Lines(), kMerged);
    log = Run(SetupKitMergeFilesRollback, sim::RunMode::kRollback, MergeData());
    EXPECT_NE(log.at(0).find("-01.undo\""), std::string::npos) << log[0];
    EXPECT_EQ(Lines(), kOld);
    EXPECT_EQ(Listing(work / "tmp"), std::vector<std::string>{});
}

// A copy that an earlier installation left (it ended without its commit) lies in that
// installation's folder: a later one never applies it, and leaves it there.
TEST_F(Actions, AnEarlierInstallationsCopyIsNeverApplied) {
    const std::string earlier = "fedcba9876543210fedcba9876543210";
    ASSERT_EQ(Run(SetupKitMergeFiles, sim::RunMode::kDeferred, MergeData(earlier)).size(), 1u);
    std::vector<std::string> left = Listing(work / ("tmp/setupkit-" + earlier));
    ASSERT_EQ(left.size(), 1u);
    std::string leftBytes = *Slurp(work / ("tmp/setupkit-" + earlier + "/" + left[0]));
    Spit(work / "lines.txt", "later\r\n");
    ASSERT_EQ(Run(SetupKitMergeFiles, sim::RunMode::kDeferred, MergeData()).size(), 1u);
    std::vector<std::string> log = Run(SetupKitMergeFilesRollback, sim::RunMode::kRollback, MergeData());
    EXPECT_NE(log.at(0).find(" put back from \"" + KeptFolder() + "/"), std::string::npos) << log[0];
    EXPECT_EQ(Lines(), "later\r\n");
    EXPECT_EQ(Listing(work / ("tmp/setupkit-" + earlier)), left);
    EXPECT_EQ(*Slurp(work / ("tmp/setupkit-" + earlier + "/" + left[0])), leftBytes);
}

// The token: a new one for every installation, set immediately; from the script the action
// refuses, and a merge's data must hold one of its form.
TEST_F(Actions, TheTokenIsNewForEveryInstallation) {
    std::set<std::string> tokens;
    for (int i = 0; i < 2; ++i) {
        sim::reset();
        sim::set_run_mode(sim::RunMode::kImmediate);
        EXPECT_EQ(SetupKitMergeFilesToken(sim::installer()), kSuccess);
        std::string token = Property("SETUPKIT_MERGEFILES_TOKEN");
        EXPECT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        tokens.insert(token);
        EXPECT_EQ(sim::installer_log(),
                  std::vector<std::string>{"SetupKitMergeFilesToken: SETUPKIT_MERGEFILES_TOKEN set for this "
                                           "installation's kept copies"});
    }
    EXPECT_EQ(tokens.size(), 2u);
    sim::reset();
    sim::set_run_mode(sim::RunMode::kDeferred);
    EXPECT_EQ(SetupKitMergeFilesToken(sim::installer()), kFailure);
    sim::reset();
    sim::set_run_mode(sim::RunMode::kImmediate);
    sim::fail("CryptGenRandom");
    EXPECT_EQ(SetupKitMergeFilesToken(sim::installer()), kFailure);
    EXPECT_EQ(Property("SETUPKIT_MERGEFILES_TOKEN"), "(unset)");
    for (const std::string& token : {std::string(""), std::string("../../x"), std::string(32, 'A')}) {
        sim::reset();
        sim::set_temp_path(work / "tmp");
        sim::set_run_mode(sim::RunMode::kDeferred);
        sim::set_property("CustomActionData", MergeData(token));
        EXPECT_EQ(SetupKitMergeFiles(sim::installer()), kFailure);
        EXPECT_EQ(sim::installer_log(),
                  std::vector<std::string>{"SetupKitMergeFiles (deferred): SETUPKIT_MERGEFILES_TOKEN " +
                                           std::string(token.empty() ? "is missing from CustomActionData"
                                                                     : "is not a token that SetupKitMergeFilesToken made")});
    }
    EXPECT_EQ(Lines(), kOld);
    EXPECT_EQ(Listing(work / "tmp"), std::vector<std::string>{});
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
        // (The token action fails it, too, when the system gives no random bytes.)
        bool token = c.entry == SetupKitMergeFilesToken;
        if (run.result == (int)kFailure) {
            EXPECT_TRUE(run.call == "MsiGetPropertyW" || run.call == "malloc" || run.call == "MsiGetMode" ||
                        (token && run.call.compare(0, 5, "Crypt") == 0))
                << failed;
        }
        // Immediately, a result is there for the package to judge (the token action's: the token).
        if (run.result == (int)kSuccess && c.mode == sim::RunMode::kImmediate && run.call != "MsiSetPropertyW") {
            bool any = false;
            for (const auto& p : sim::properties())
                any = any || (p.first.size() > 7 && p.first.compare(p.first.size() - 7, 7, "_RESULT") == 0) ||
                      (token && p.first == "SETUPKIT_MERGEFILES_TOKEN");
            EXPECT_TRUE(any) << failed;
        }
        std::string lines = Lines();
        if (c.entry == SetupKitMergeFiles) {
            EXPECT_TRUE(lines == kOld || lines == kMerged) << failed << ": " << lines;
            if (c.mode == sim::RunMode::kDeferred && lines == kMerged) {
                EXPECT_TRUE(KeptHolds(kOld)) << failed;
            }
        } else if (c.mode == sim::RunMode::kRollback) {
            // Put back, or the old bytes still kept for another try.
            EXPECT_TRUE(lines == kOld || KeptHolds(kOld)) << failed;
        } else if (c.mode == sim::RunMode::kCommit) {
            EXPECT_EQ(lines, kMerged) << failed;
        }
    };
    std::vector<SweepRun> runs = Sweep(prepare, call, {(int)kSuccess, (int)kFailure}, check);
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back().result, (int)kSuccess);
    EXPECT_GT(runs.size(), 3u);
}

const char* const kMergeIn =
    "SETUPKIT_MERGEFILES_FILE=@/lines.txt;SETUPKIT_MERGEFILES_STRINGS=b|Mid;"
    "SETUPKIT_MERGEFILES_TOKEN=0123456789abcdef0123456789abcdef";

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
                  {{"CustomActionData", kMergeIn}}},
        SweepCase{"MergeFilesToken", SetupKitMergeFilesToken, sim::RunMode::kImmediate, {}}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

} // namespace
