// The NSIS plug-in's commands called by the simulated installer, in the flavour this program
// is built for (the ANSI one, or the Unicode one where UNICODE is defined): arguments off the
// stack, results onto it, the error flag, and fault sweeps over every command.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "linefiles.h"
#include "sim.h"
#include "sim_plugin.h"
#include "sim_services.h"
#include "sim_wide.h"
#include "sweep.h"
#include "workdir.h"

#ifdef UNICODE
typedef wchar_t nschar;
const bool kWide = true;
#else
typedef char nschar;
const bool kWide = false;
#endif

typedef void (*Command)(skplat::HWND__*, int, nschar*, skplat::stack_t**, skplat::extra_parameters*);

extern "C" {
void NskCountDir(skplat::HWND__*, int, nschar*, skplat::stack_t**, skplat::extra_parameters*);
void NskIsHttpRunning(skplat::HWND__*, int, nschar*, skplat::stack_t**, skplat::extra_parameters*);
void NskMergeFiles(skplat::HWND__*, int, nschar*, skplat::stack_t**, skplat::extra_parameters*);
void NskGetServerDependents(skplat::HWND__*, int, nschar*, skplat::stack_t**, skplat::extra_parameters*);
void NskGetHostName(skplat::HWND__*, int, nschar*, skplat::stack_t**, skplat::extra_parameters*);
}

namespace {

using Stack = std::vector<std::string>;   // top first
const std::string kBadUse = "-100";
const std::string kOld = "b\r\na\r\n";
const std::string kMerged = "a\r\nb\r\nMid\r\nzeta\r\n";
const std::string kWideName = "\xCE\xA9\xD0\x96\xE6\xBC\xA2.txt";   // ΩЖ漢.txt, outside code page 1252

class Commands : public ::testing::Test {
protected:
    WorkDir work;
    void SetUp() override { Prepare(); }
    void TearDown() override {
        sim::plugin_clear();
        EXPECT_EQ(sim::outstanding(), sim::Outstanding()) << sim::to_string(sim::outstanding());
        EXPECT_EQ(sim::bad_global_frees(), 0);
    }
    void Prepare(int string_size = 1024) {
        sim::reset();
        sim::plugin_host(string_size, (int)sizeof(nschar));
        sim::set_host_name("build-host");
        sim::add_service({"Base", "Base", 4, {}});
        sim::add_service({"Alpha", "Alpha", 4, {"Base"}});
        sim::add_service({"Beta", "Beta", 4, {"Base"}});
        Spit(work / "paths.txt", "C:\\a\\b\\x\r\nC:\\a\\y\r\n");
        Spit(work / "lines.txt", kOld);
        Spit(work / kWideName, "C:\\w\\x\r\n");
    }
    // The installer's stack holds `below`, then the script's arguments (the first on top); the
    // command runs; the stack as it is after.
    Stack Run(Command command, const Stack& args, const Stack& below = {"mine"}) {
        Push(args, below);
        command(nullptr, sim::plugin_string_size(), (nschar*)sim::plugin_variables(), sim::plugin_stacktop(),
                sim::plugin_extra());
        return sim::plugin_stack();
    }
    void Push(const Stack& args, const Stack& below) {
        for (auto it = below.rbegin(); it != below.rend(); ++it) sim::plugin_push(*it);
        for (auto it = args.rbegin(); it != args.rend(); ++it) sim::plugin_push(*it);
    }
    std::string Lines() { return Slurp(work / "lines.txt").value_or("(missing)"); }
};

TEST_F(Commands, EachCommandTakesItsArgumentsAndPushesItsResults) {
    struct Case {
        const char* name;
        Command command;
        Stack args;
        Stack after;   // above the entry that lay below the arguments
    } cases[] = {
        {"CountDir", NskCountDir, {work / "paths.txt"}, {"3"}},
        {"CountDir of a name outside the code page", NskCountDir, {work / kWideName}, {kWide ? "2" : "-1"}},
        {"IsHttpRunning, nothing listening", NskIsHttpRunning, {"127.0.0.1", "1"}, {"-1"}},
        {"GetHostName", NskGetHostName, {}, {"0", "build-host"}},
        {"GetServerDependents", NskGetServerDependents, {"Base"}, {"0", "Alpha;Beta"}},
        {"GetServerDependents, no such service", NskGetServerDependents, {"Nope"},
         {"-1", "No service by that name is installed."}},
        {"MergeFiles", NskMergeFiles, {work / "lines.txt", "zeta", "Mid", "/END"}, {"0"}},
        {"MergeFiles, empty list", NskMergeFiles, {work / "lines.txt", "/END"}, {"0"}},
        // The first /END ends the list; what lies below it stays.
        {"MergeFiles, /END twice", NskMergeFiles, {work / "lines.txt", "/END", "below", "/END"}, {"0", "below", "/END"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare();
        Stack after = c.after;
        after.push_back("mine");
        EXPECT_EQ(Run(c.command, c.args), after);
        EXPECT_FALSE(sim::plugin_error());
        sim::plugin_clear();
        EXPECT_EQ(sim::outstanding(), sim::Outstanding()) << sim::to_string(sim::outstanding());
    }
    EXPECT_EQ(Lines(), "a\r\nb\r\n");   // the last merges added nothing
    Prepare();
    Run(NskMergeFiles, {work / "lines.txt", "zeta", "Mid", "/END"});
    EXPECT_EQ(Lines(), kMerged);
}

// Used wrongly: the bad-use result (and an empty text where the command pushes one) and the
// error flag; the arguments are taken when it can be told where they end.
TEST_F(Commands, BadUseGivesItsResultAndTheErrorFlag) {
    struct Case {
        const char* name;
        Command command;
        Stack args;
        Stack after;   // the whole stack, nothing below the arguments
    } cases[] = {
        {"CountDir, no file", NskCountDir, {}, {kBadUse}},
        {"IsHttpRunning, no arguments", NskIsHttpRunning, {}, {kBadUse}},
        {"IsHttpRunning, no port: nothing taken", NskIsHttpRunning, {"127.0.0.1"}, {kBadUse, "127.0.0.1"}},
        {"port: a word", NskIsHttpRunning, {"127.0.0.1", "http"}, {kBadUse}},
        {"port: too big", NskIsHttpRunning, {"127.0.0.1", "65536"}, {kBadUse}},
        {"port: empty", NskIsHttpRunning, {"127.0.0.1", ""}, {kBadUse}},
        {"port: negative", NskIsHttpRunning, {"127.0.0.1", "-1"}, {kBadUse}},
        {"port: trailing", NskIsHttpRunning, {"127.0.0.1", "80x"}, {kBadUse}},
        {"GetServerDependents, no name", NskGetServerDependents, {}, {kBadUse, ""}},
        {"MergeFiles, no arguments", NskMergeFiles, {}, {kBadUse}},
        {"MergeFiles, the /END alone: taken", NskMergeFiles, {"/END"}, {kBadUse}},
        {"MergeFiles, no /END: nothing taken", NskMergeFiles, {work / "lines.txt", "one", "two"},
         {kBadUse, work / "lines.txt", "one", "two"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare();
        EXPECT_EQ(Run(c.command, c.args, {}), c.after);
        EXPECT_TRUE(sim::plugin_error());
    }
    EXPECT_EQ(Lines(), kOld);
}

// Where the installer hands no room for a result, or no stack: the error flag, nothing taken.
TEST_F(Commands, NoRoomForTheResultLeavesTheStack) {
    for (Command command : {NskCountDir, NskIsHttpRunning, NskMergeFiles, NskGetServerDependents, NskGetHostName}) {
        Prepare(11);
        EXPECT_EQ(Run(command, {"x"}), (Stack{"x", "mine"}));
        EXPECT_TRUE(sim::plugin_error());
        Prepare();
        command(nullptr, 1024, (nschar*)sim::plugin_variables(), nullptr, sim::plugin_extra());
        EXPECT_TRUE(sim::plugin_error());
        command(nullptr, 1024, (nschar*)sim::plugin_variables(), nullptr, nullptr);
    }
}

// A text longer than the installer's strings is cut to them.
TEST_F(Commands, TextsStayWithinTheStringSize) {
    Prepare(16);
    EXPECT_EQ(Run(NskGetServerDependents, {"Nope"}), (Stack{"-1", "No service by t", "mine"}));
    Prepare(16);
    EXPECT_EQ(Run(NskGetServerDependents, {"Base"}), (Stack{"0", "Alpha;Beta", "mine"}));
}

// ---- fault sweeps -------------------------------------------------------------------------
// Each platform call of each command fails in turn: either the stack stays as it was with the
// error flag set (no room for the reply), or the arguments are taken and a number is on top;
// nothing is left allocated, nothing freed twice, and the installer goes on.

struct SweepCase {
    const char* name;
    Command command;
    Stack args;   // "@" stands for the work folder
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class CommandSweeps : public Commands, public ::testing::WithParamInterface<SweepCase> {};

bool IsNumber(const std::string& s) {
    size_t i = s.size() > 1 && s[0] == '-' ? 1 : 0;
    return i < s.size() && s.find_first_not_of("0123456789", i) == std::string::npos;
}

TEST_P(CommandSweeps, EveryFailingCallEndsTheCommandCleanly) {
    const SweepCase& c = GetParam();
    Stack args;
    for (std::string a : c.args) {
        if (a[0] == '@') a = work.path + a.substr(1);
        args.push_back(a);
    }
    Stack pushed = args;
    pushed.push_back("mine");
    Stack after;
    auto prepare = [&] { Prepare(); };
    auto call = [&] {
        after = Run(c.command, args);
        sim::plugin_clear();
        return 0;
    };
    auto check = [&](const SweepRun& run) {
        if (after == pushed) {
            // Only when there is no room for the reply.
            EXPECT_EQ(run.call, "GlobalAlloc") << "call " << run.k;
            EXPECT_TRUE(sim::plugin_error()) << "call " << run.k;
        } else {
            EXPECT_FALSE(sim::plugin_error()) << "call " << run.k << " (" << run.call << ")";
            ASSERT_FALSE(after.empty());
            EXPECT_TRUE(IsNumber(after[0])) << "call " << run.k << ": " << after[0];
            EXPECT_EQ(after.back(), "mine") << "call " << run.k;
        }
        std::string lines = Lines();
        EXPECT_TRUE(lines == kOld || lines == kMerged) << "call " << run.k << ": " << lines;
        EXPECT_EQ(sim::bad_global_frees(), 0) << "call " << run.k;
    };
    std::vector<SweepRun> runs = Sweep(prepare, call, {0}, check);
    EXPECT_GT(runs.size(), 2u);
    EXPECT_FALSE(sim::plugin_error());
}

INSTANTIATE_TEST_SUITE_P(
    EveryCommand, CommandSweeps,
    ::testing::Values(SweepCase{"CountDir", NskCountDir, {"@/paths.txt"}},
                      SweepCase{"IsHttpRunning", NskIsHttpRunning, {"127.0.0.1", "1"}},
                      SweepCase{"MergeFiles", NskMergeFiles, {"@/lines.txt", "zeta", "Mid", "/END"}},
                      SweepCase{"GetServerDependents", NskGetServerDependents, {"Base"}},
                      SweepCase{"GetServerDependentsFailing", NskGetServerDependents, {"Nope"}},
                      SweepCase{"GetHostName", NskGetHostName, {}}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

} // namespace
