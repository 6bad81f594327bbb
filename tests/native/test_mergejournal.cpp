// mergefiles against what no failure sweep reaches: the process stopping dead at any file
// operation, killed or by a loss of power (the journal undoes it at the next call), a second merge into the same file (the
// lock makes it wait), a lock holder that dies or never lets go, and files of 2 GiB and more.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "setupkit.h"
#include "linefiles.h"
#include "listing.h"
#include "sim.h"
#include "sim_lowio.h"

namespace {

Bytes Number(unsigned long long u, int cb) {
    Bytes b;
    for (int i = 0; i < cb; ++i) b += (char)(u >> (8 * i));
    return b;
}

// The two sums of the journal's checksum over b, the last word filled up with zeros.
Bytes Sums(const Bytes& b) {
    uint32_t a = 1, s = 0;
    for (size_t i = 0; i < b.size(); i += 4) {
        uint32_t w = 0;
        for (size_t k = 0; k < 4 && i + k < b.size(); ++k) w |= (uint32_t)(unsigned char)b[i + k] << (8 * k);
        a += w;
        s += a;
    }
    return Number(a, 4) + Number(s, 4);
}

Bytes Padded(const Bytes& b) { return b + Bytes((4 - b.size() % 4) % 4, '\0'); }

// The journal as the library documents it, for the file at `path` (its device and inode),
// holding `old` and naming the rewrite to `next` (none: no rewrite named).
Bytes JournalFor(const std::string& path, const Bytes& old, const std::optional<Bytes>& next,
                 const Bytes& mark = Bytes(16, '\0')) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // The new text's bytes held: all of one of 64 KiB or less, else those beyond the old size.
    size_t from = !next || next->size() <= 65536 ? 0 : std::min(old.size(), next->size());
    Bytes h = "SKJOURN2" + mark + Number((uint32_t)st.st_dev, 4) + Number(4096, 4) + Number(st.st_ino, 8) +
              Number(old.size(), 8) + Number(next ? next->size() : ~0ull, 8) + Number(from, 8);
    h += Sums(h);
    Bytes held = next ? next->substr(from) : Bytes();
    Bytes sums;
    for (size_t at = 0; next && at < next->size(); at += 4096) sums += Sums(next->substr(at, 4096));
    return h + old + held + sums + Sums(h + Padded(old) + Padded(held) + sums);
}

class Journal : public ::testing::Test {
protected:
    TempDir tmp{"sk-journal"};
    std::string dir = tmp.path, file = dir + "/lines.txt", journal = file + ".skj";
    std::vector<pid_t> children;
    void SetUp() override {
        ASSERT_FALSE(dir.empty());
        sim::reset();
    }
    void TearDown() override {
        for (pid_t p : children) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
        EXPECT_EQ(sim::outstanding(), sim::Outstanding()) << sim::to_string(sim::outstanding());
    }
    int Run(List& list) { return mergefiles(&list.head, &file[0]); }
    void ExpectOnlyTheFile() { EXPECT_EQ(Listing(dir), std::vector<std::string>{"lines.txt"}); }

    // A merge in a child process of its own, from a new simulated system; `arm` prepares it
    // (a dead stop, a hook), `after` runs once it has returned. The child's exit status:
    // sim::kDiedExit when it stopped dead, else 100 + its result.
    pid_t Child(List& list, const std::function<void()>& arm, const std::function<void()>& after = nullptr) {
        pid_t pid = fork();
        if (pid == 0) {
            sim::reset();
            sim::set_logging(false);
            arm();
            int rc = Run(list);
            if (after) after();
            _exit(100 + rc);
        }
        return pid;
    }
    int Wait(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // A child that opens the file, takes the merge's lock and holds it until it is killed:
    // it stops in its second open of the file. Returns once the lock is held.
    pid_t Holder(List& list) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        pid_t pid = Child(list, [&] {
            close(ready[0]);
            sim::before_open(2, [&](const std::string&) {
                (void)!write(ready[1], "x", 1);
                for (;;) pause();
            });
        });
        close(ready[1]);
        char c;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        children.push_back(pid);
        return pid;
    }
};

// The ways a call is stopped at a file operation: killed, with every byte it wrote on the
// disk; killed in the middle of a write; and a loss of power, which takes from each file what
// was not flushed, unless the system had written it out of its own accord: the changes of
// every pending file lost, or all but those of the file pending longest, or of the next one.
struct Stop {
    const char* name;
    const char* id;   // the name in the test's
    bool torn;
    bool power;
    unsigned keep;   // power: the pending files that keep their changes (sim::lose_power)
};
const Stop kStops[] = {{"kill", "Kill", false, false, 0},
                       {"torn write", "TornWrite", true, false, 0},
                       {"power loss", "PowerLoss", false, true, 0},
                       {"power loss, first pending file written out", "PowerLossFirstFileWrittenOut", false, true, 1},
                       {"power loss, second pending file written out", "PowerLossSecondFileWrittenOut", false, true, 2}};

// Arms the stop at file operation k, in the child; a loss of power also comes after a call
// that ran to its end: what it reported done is on the disk.
void PrintTo(const Stop& stop, std::ostream* os) { *os << stop.name; }

void Arm(const Stop& stop, long k) {
    if (stop.power)
        sim::power_loss_at_file_op(k, stop.keep);
    else
        sim::die_at_file_op(k, stop.torn);
}
std::function<void()> After(const Stop& stop) {
    if (!stop.power) return nullptr;
    return [&stop] { sim::lose_power(stop.keep); };
}

// After a stop that left `left` in the file, the next call gives the old bytes merged, or,
// when the stopped call had finished (the file merged: a journal left beside it just goes),
// the merged bytes merged again; and nothing beside the file.
void ExpectNextCallMerges(const std::string& file, const Bytes& left, const Bytes& once, const Bytes& twice) {
    sim::reset();
    const std::string dir = file.substr(0, file.rfind('/'));
    std::string name = file;
    List list({"zz", "zz", "zz"});
    ASSERT_EQ(mergefiles(&list.head, &name[0]), 0);
    EXPECT_TRUE(Slurp(file) == (left == once ? twice : once));
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"lines.txt"});
}

// The file merged with the list once and then once more, from `before`.
std::pair<Bytes, Bytes> OnceAndTwice(const std::string& file, const Bytes& before, List& list) {
    std::string name = file;
    Spit(file, before);
    EXPECT_EQ(mergefiles(&list.head, &name[0]), 0);
    Bytes once = *Slurp(file);
    EXPECT_EQ(mergefiles(&list.head, &name[0]), 0);
    return {once, *Slurp(file)};
}

// Numbered lines, shuffled: more than one write piece of the file and of its journal.
std::vector<std::string> ManyLines(int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back("entry " + std::to_string((i * 7919) % n + 100000));
    return v;
}

// A sweep of stops, one test for each way of stopping, each text and each share of the file
// operations, so that they run side by side: the text's index in the test's own table, the
// stop, and the share (0: every operation; 1 and 2: the odd ones, the even ones).
typedef std::tuple<int, Stop, int> StopCase;

class JournalStops : public Journal, public ::testing::WithParamInterface<StopCase> {
protected:
    int Text() const { return std::get<0>(GetParam()); }
    const Stop& TheStop() const { return std::get<1>(GetParam()); }
    long FirstOperation() const { return std::get<2>(GetParam()) == 2 ? 2 : 1; }
    long Step() const { return std::get<2>(GetParam()) == 0 ? 1 : 2; }
};

std::string StopCaseName(const char* const* texts, const ::testing::TestParamInfo<StopCase>& info) {
    const char* const shares[] = {"", "_OddOperations", "_EvenOperations"};
    return std::string(texts[std::get<0>(info.param)]) + "_" + std::get<1>(info.param).id + shares[std::get<2>(info.param)];
}

class StopsInTheMerge : public JournalStops {};

TEST_P(StopsInTheMerge, AStopAtAnyFileOperationIsUndoneOrCompletedByTheNextCall) {
    // Three equal strings: the merge of the merged file differs from the merged file, so the
    // next call tells an undone merge (old, merged) from a finished one (merged, merged).
    // The text grows (the list's line) and, from a file with repeats, shrinks.
    List list({"zz", "zz", "zz"});
    const Bytes before =
        Text() == 0 ? Lines(ManyLines(6000)) + "tail\r\n" : Lines(ManyLines(3000)) + Lines(ManyLines(3000));
    const auto [once, twice] = OnceAndTwice(file, before, list);
    ASSERT_NE(once, twice);
    ASSERT_TRUE(Text() == 0 ? once.size() > before.size() : once.size() < before.size());
    const Stop& stop = TheStop();
    int stops = 0, journals = 0;
    for (long k = FirstOperation();; k += Step()) {
        SCOPED_TRACE(std::string(stop.name) + ", file operation " + std::to_string(k));
        Spit(file, before);
        int status = Wait(Child(list, [&] { Arm(stop, k); }, After(stop)));
        if (status != sim::kDiedExit) {
            EXPECT_EQ(status, 100);   // ran to its end
            EXPECT_EQ(Slurp(file), once);
            break;
        }
        ++stops;
        bool journalLeft = Slurp(journal).has_value();
        journals += journalLeft;
        // What the stop left: the old bytes, the merged ones, or a file that the
        // journal beside it takes back.
        Bytes left = *Slurp(file);
        EXPECT_TRUE(left == before || left == once || journalLeft) << "torn without a journal";
        ExpectNextCallMerges(file, left, once, twice);
    }
    EXPECT_GT(stops * Step(), 15);
    EXPECT_GT(journals * Step(), 5);   // stops while the file was torn, or about to be
}

const char* const kMergedTexts[] = {"Grows", "Shrinks"};
INSTANTIATE_TEST_SUITE_P(EveryStop, StopsInTheMerge,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::ValuesIn(kStops), ::testing::Values(0)),
                         [](const auto& info) { return StopCaseName(kMergedTexts, info); });

// A file beyond 64 KiB (the new text is told by its block sums) in three write pieces of
// 64 KiB, merged with three lines, and where a rewrite of it to that merge is cut.
const size_t kPiece = 65536;
const size_t kCuts[] = {40960, 102400};
Bytes ThreePieces() { return Lines(ManyLines(9400)) + "zz\r\n"; }
Bytes TornAt(const Bytes& before, const Bytes& once, size_t cut) {
    return once.substr(0, cut) + before.substr(cut) + once.substr(before.size());
}

class StopsInTheUndo : public JournalStops {};

TEST_P(StopsInTheUndo, AStopWhileTheJournalIsUndoneIsUndoneByTheCallAfter) {
    const Bytes before = ThreePieces();
    List list({"zz", "zz", "zz"});
    const auto [once, twice] = OnceAndTwice(file, before, list);
    ASSERT_GT(before.size(), 2 * kPiece);
    ASSERT_LE(once.size(), 3 * kPiece);
    ASSERT_GT(once.size(), before.size());
    // A file torn partway through its rewrite (the new text is longer: its tail is written
    // first), its journal beside it: cut in the first piece, and in the second, where old
    // bytes written back over the front of the piece would leave new ones after them.
    const size_t cut = kCuts[Text()];
    const Bytes torn = TornAt(before, once, cut);
    const Stop& stop = TheStop();
    int stops = 0;
    Spit(file, torn);
    const Bytes journalled = JournalFor(file, before, once);   // the file keeps its identity
    struct stat identity;
    ASSERT_EQ(stat(file.c_str(), &identity), 0);
    for (long k = FirstOperation();; k += Step()) {
        SCOPED_TRACE(std::string(stop.name) + ", cut at " + std::to_string(cut) + ", file operation " +
                     std::to_string(k) + " of the repairing call");
        Spit(file, torn);
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        ASSERT_TRUE(st.st_dev == identity.st_dev && st.st_ino == identity.st_ino);
        Spit(journal, journalled);
        int status = Wait(Child(list, [&] { Arm(stop, k); }, After(stop)));
        sim::reset();
        if (status != sim::kDiedExit) {
            EXPECT_EQ(status, 100);
            EXPECT_EQ(Slurp(file), once);
            ExpectOnlyTheFile();
            break;
        }
        ++stops;
        ExpectNextCallMerges(file, *Slurp(file), once, twice);
    }
    EXPECT_GT(stops * Step(), 10);
}

const char* const kCutTexts[] = {"CutInTheFirstPiece", "CutInTheSecondPiece"};
INSTANTIATE_TEST_SUITE_P(EveryStop, StopsInTheUndo,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::ValuesIn(kStops), ::testing::Values(1, 2)),
                         [](const auto& info) { return StopCaseName(kCutTexts, info); });

TEST_F(Journal, ATornFileChangedSinceIsMergedAsItIsItsJournalMovedAside) {
    // The torn file changed since in a block away from the cut: the journal is stale, moved
    // aside, and the file merged as it is.
    const Bytes before = ThreePieces();
    List list({"zz", "zz", "zz"});
    const Bytes once = OnceAndTwice(file, before, list).first;
    sim::reset();
    Bytes changed = TornAt(before, once, kCuts[0]);
    changed[70000] = 'X';
    Spit(file, changed);
    Spit(journal, JournalFor(file, before, once));
    EXPECT_EQ(Run(list), 0);
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"lines.txt", "lines.txt.skj.stale"}));
    EXPECT_TRUE(Slurp(file) != once);
}

// Planted and stale journals: only a journal of this library, of a trusted owner, for this
// file and in a state its rewrite leaves is written into the file; the rest is left (-9) or
// moved aside, and the file is never changed by it.
TEST_F(Journal, OnlyItsOwnJournalForThisFileInThisStateIsApplied) {
    const Bytes old = Lines({"b", "a", "d"});
    const Bytes merged = Lines({"a", "b", "c", "d"});   // old merged with "c"
    const Bytes other = Lines({"x", "y"});
    const Bytes otherMerged = Lines({"c", "x", "y"});
    // A rewrite from old to `next`, cut after the first 3 bytes.
    const Bytes next = Lines({"a", "b", "d", "evil"});
    const Bytes torn = next.substr(0, 3) + old.substr(3) + next.substr(old.size());
    const Bytes tornMerged = Lines({"a", "c", "d", "evil"});   // a stale journal's file, merged as it is
    const std::string stale = journal + ".stale";
    const std::string elsewhere = dir + "/elsewhere.txt";
    struct Case {
        const char* name;
        Bytes file;                                  // the file as planted
        std::function<void(const std::string&)> plant;   // puts something at the journal's name
        int result;
        Bytes after;                                 // the file after the call
        std::vector<std::string> left;               // besides lines.txt
    };
    auto journalOf = [&](Bytes o, std::optional<Bytes> n) {
        return [this, o, n](const std::string& at) { Spit(at, JournalFor(file, o, n)); };
    };
    auto owned = [&](Bytes o, std::optional<Bytes> n, uid_t uid) {
        return [this, o, n, uid](const std::string& at) {
            Spit(at, JournalFor(file, o, n));
            ASSERT_EQ(chown(at.c_str(), uid, uid), 0);
        };
    };
    const Case cases[] = {
        {"ours, the file torn: put back", torn, journalOf(old, next), 0, merged, {}},
        {"ours, the file still old: goes", old, journalOf(old, next), 0, merged, {}},
        {"ours, the rewrite finished: goes", next, journalOf(old, next), 0, Lines({"a", "b", "c", "d", "evil"}), {}},
        {"of another owner", torn, owned(old, next, 65534), -9, torn, {"lines.txt.skj"}},
        {"the file changed since: stale", other, journalOf(old, next), 0, otherMerged, {"lines.txt.skj.stale"}},
        {"of other content: stale", torn, journalOf(other, next), 0, tornMerged, {"lines.txt.skj.stale"}},
        {"for another size", old + "e\r\n", journalOf(old, next), 0, Lines({"a", "b", "c", "d", "e"}),
         {"lines.txt.skj.stale"}},
        {"for another file", torn,
         [&](const std::string& at) {
             Spit(elsewhere, old);
             Spit(at, JournalFor(elsewhere, old, next));
         },
         0, tornMerged, {"elsewhere.txt", "lines.txt.skj.stale"}},
        {"the stale name taken", other,
         [&](const std::string& at) {
             Spit(stale, "someone's");
             Spit(at, JournalFor(file, old, next));
         },
         0, otherMerged, {"lines.txt.skj.stale", "lines.txt.skj.stale2"}},
        {"another format", torn, [](const std::string& at) { Spit(at, "SKJOURN1 and then some bytes of it"); }, -9,
         torn, {"lines.txt.skj"}},
        {"another writer's mark", torn,
         [&](const std::string& at) { Spit(at, JournalFor(file, old, next, Bytes(16, 'm'))); }, -9, torn,
         {"lines.txt.skj"}},
        {"a journal claiming 2 GiB", old,
         [&](const std::string& at) {
             Bytes j = JournalFor(file, old, next);
             j.replace(40, 8, Number(0x80000000ull, 8));
             Bytes h = j.substr(0, 64);
             Spit(at, h + Sums(h) + j.substr(72));
         },
         -9, old, {"lines.txt.skj"}},
        {"a link in its place", torn,
         [&](const std::string& at) {
             Spit(elsewhere, JournalFor(file, old, next));
             ASSERT_EQ(symlink(elsewhere.c_str(), at.c_str()), 0);
         },
         -9, torn, {"elsewhere.txt", "lines.txt.skj"}},
        {"a hard link in its place", torn,
         [&](const std::string& at) {
             Spit(elsewhere, JournalFor(file, old, next));
             ASSERT_EQ(link(elsewhere.c_str(), at.c_str()), 0);
         },
         -9, torn, {"elsewhere.txt", "lines.txt.skj"}},
        {"a folder in its place", torn, [](const std::string& at) { ASSERT_EQ(mkdir(at.c_str(), 0755), 0); }, -9,
         torn, {"lines.txt.skj"}},
        // Cut short by a stop: the file was not touched yet. Only the start of the journal
        // that this file would get goes; another start is moved aside.
        {"empty: goes", old, [](const std::string& at) { Spit(at, ""); }, 0, merged, {}},
        {"cut in its header: goes", old, [&](const std::string& at) { Spit(at, JournalFor(file, old, next).substr(0, 30)); },
         0, merged, {}},
        {"cut in the old bytes: goes", old,
         [&](const std::string& at) { Spit(at, JournalFor(file, old, next).substr(0, 78)); }, 0, merged, {}},
        {"cut, of other old bytes: stale", old,
         [&](const std::string& at) { Spit(at, JournalFor(file, other, next).substr(0, 78)); }, 0, merged,
         {"lines.txt.skj.stale"}},
        {"cut, checksum wrong: stale", torn,
         [&](const std::string& at) {
             Bytes j = JournalFor(file, old, next);
             j[j.size() - 1] ^= 1;
             Spit(at, j);
         },
         0, tornMerged, {"lines.txt.skj.stale"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : Listing(dir)) RemoveTree(dir + "/" + name);
        sim::reset();
        Spit(file, c.file);
        c.plant(journal);
        std::optional<Bytes> planted = Slurp(journal);
        List list({"c"});
        EXPECT_EQ(Run(list), c.result);
        EXPECT_EQ(Slurp(file), c.after);
        std::vector<std::string> left = c.left;
        left.push_back("lines.txt");
        std::sort(left.begin(), left.end());
        EXPECT_EQ(Listing(dir), left);
        // What stays beside the file is what was planted, moved or not.
        if (!c.left.empty() && c.left.back() != "elsewhere.txt" && planted) {
            EXPECT_EQ(Slurp(dir + "/" + c.left.back()), planted);
        }
    }
}

TEST_F(Journal, TrustedOwnersJournalsAreApplied) {
    // The file's owner, the caller (root here: SYSTEM) and the administrators may leave a
    // journal that is taken; another user may not.
    const Bytes old = Lines({"b", "a"});
    const Bytes next = Lines({"a", "b", "n"});
    const Bytes torn = next.substr(0, 2) + old.substr(2) + next.substr(old.size());
    struct Case {
        const char* name;
        uid_t fileOwner, journalOwner;
        gid_t journalGroup;
        int result;
    } cases[] = {
        {"the caller's", 0, 0, 0, 0},
        {"the file's owner's", 1000, 1000, 1000, 0},
        {"another user's", 1000, 1001, 1001, -9},
        {"another user's, in the administrators' group", 1000, 1001, 0, -9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        Spit(file, torn);
        ASSERT_EQ(chown(file.c_str(), c.fileOwner, c.fileOwner), 0);
        Spit(journal, JournalFor(file, old, next));
        ASSERT_EQ(chown(journal.c_str(), c.journalOwner, c.journalGroup), 0);
        List list({"c"});
        EXPECT_EQ(Run(list), c.result);
        EXPECT_EQ(Slurp(file), c.result == 0 ? Lines({"a", "b", "c"}) : torn);
        EXPECT_EQ(Slurp(journal).has_value(), c.result != 0);
        unlink(journal.c_str());
    }
    // Without security (the 95 family: no GetSecurityInfo), the owner tells nothing.
    sim::reset();
    sim::lack_call("GetSecurityInfo");
    Spit(file, torn);
    Spit(journal, JournalFor(file, old, next));
    ASSERT_EQ(chown(journal.c_str(), 1001, 1001), 0);
    List list({"c"});
    EXPECT_EQ(Run(list), 0);
    EXPECT_EQ(Slurp(file), Lines({"a", "b", "c"}));
    ExpectOnlyTheFile();
}

TEST_F(Journal, AJournalThatCannotBeReadNowIsWaitedForThenMinusEight) {
    const Bytes old = Lines({"b", "a"});
    const Bytes next = Lines({"a", "b", "n"});
    const Bytes torn = next.substr(0, 2) + old.substr(2) + next.substr(old.size());
    for (const char* call : {"CreateFileA", "_read", "GetSecurityInfo"}) {
        SCOPED_TRACE(call);
        // Held open by another (or unreadable) for good: -8 after 30 seconds, all left.
        sim::reset();
        Spit(file, torn);
        Spit(journal, JournalFor(file, old, next));
        sim::fail_always(call, std::string(call) == "CreateFileA" ? 32 /* ERROR_SHARING_VIOLATION */ : 0);
        List list({"c"});
        EXPECT_EQ(Run(list), -8);
        EXPECT_GE(sim::slept_ms(), 30000u);
        EXPECT_LT(sim::slept_ms(), 31000u);
        EXPECT_EQ(Slurp(file), torn);
        EXPECT_TRUE(Slurp(journal).has_value());
        // ... and for a while: then it is judged, and applied.
        sim::reset();
        sim::fail(call, 1, std::string(call) == "CreateFileA" ? 32 /* ERROR_SHARING_VIOLATION */ : 0);
        sim::fail(call, 1, std::string(call) == "CreateFileA" ? 32 /* ERROR_SHARING_VIOLATION */ : 0);
        EXPECT_EQ(Run(list), 0);
        EXPECT_GE(sim::slept_ms(), 50u);
        EXPECT_EQ(Slurp(file), Lines({"a", "b", "c"}));
        ExpectOnlyTheFile();
    }
}

// (That it is on the disk before the file is overwritten, the sweeps' losses of power show.)
TEST_F(Journal, HoldsTheOldBytesAndTheRewrite) {
    const Bytes before = Bytes("b\r\na\n\r\n\x1a" "after the Ctrl-Z\r\n\0nul", 30);
    const Bytes merged = Lines({"a", "b", "c"});
    Spit(file, before);
    List list({"c"});
    std::optional<Bytes> seen;
    // The stop at the journal's close, after its flush: it is complete there.
    for (long k = 1; !seen; ++k) {
        Spit(file, before);
        pid_t pid = Child(list, [&] { sim::die_at_file_op(k); });
        ASSERT_NE(Wait(pid), 100) << "no stop found with a complete journal";
        std::optional<Bytes> j = Slurp(journal);
        if (j && *j == JournalFor(file, before, merged)) {
            seen = j;
            EXPECT_EQ(Slurp(file), before);   // not yet touched
        }
        unlink(journal.c_str());
    }
}

TEST_F(Journal, IsNoWiderOpenThanTheFile) {
    // The journal gets the file's owner, group and mode (a journal that a failing removal
    // leaves behind shows them); where the caller cannot give it the file's group, it gets no
    // group access at all.
    struct Case {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        uid_t caller;   // 0: root
        mode_t journalMode;
        uid_t journalOwner;
        gid_t journalGroup;
    } cases[] = {
        {"only its owner reads", 1000, 1000, 0600, 0, 0600, 1000, 1000},
        {"its group reads", 1000, 1001, 0640, 0, 0640, 1000, 1001},
        {"everyone reads", 0, 0, 0644, 0, 0644, 0, 0},
        {"read-only", 1000, 1000, 0400, 0, 0400, 1000, 1000},
        {"another caller, a group it is not in", 1000, 1001, 0660, 1000, 0600, 1000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Spit(file, Lines({"b", "a"}));
        ASSERT_EQ(chown(file.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        ASSERT_EQ(chown(dir.c_str(), c.caller, c.caller), 0);
        List list({"c"});
        pid_t pid = fork();
        if (pid == 0) {
            sim::reset();
            if (c.caller != 0 && (setgroups(0, nullptr) != 0 || setgid(c.caller) != 0 || setuid(c.caller) != 0))
                _exit(99);
            sim::fail_always("_unlink");
            _exit(100 + Run(list));
        }
        EXPECT_EQ(Wait(pid), 100 - 6);
        struct stat st;
        ASSERT_EQ(lstat(journal.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.journalMode);
        EXPECT_EQ(st.st_uid, c.journalOwner);
        EXPECT_EQ(st.st_gid, c.journalGroup);
        EXPECT_EQ(Slurp(file), Lines({"b", "a"}));
        unlink(journal.c_str());
    }
}

TEST_F(Journal, FoundThroughAnyNameOfTheFileAfterAStop) {
    // A stop that leaves the file torn beside its journal, then the merge through another
    // name of the same file: a link to it, its folder spelt otherwise.
    const Bytes before = Lines(ManyLines(3000));
    List list({"zz", "zz", "zz"});
    const auto [once, twice] = OnceAndTwice(file, before, list);
    const Bytes torn = once.substr(0, 40960) + before.substr(40960) + once.substr(before.size());
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("lines.txt", (dir + "/link.txt").c_str()), 0);
    struct Case {
        const char* name;
        std::string path;
        const char* lacking;   // a call that the system lacks, or null
    } cases[] = {
        {"a symbolic link", dir + "/link.txt", nullptr},
        {"the folder spelt with . and ..", dir + "/sub/.././lines.txt", nullptr},
        {"without GetFinalPathNameByHandle: the long name", dir + "/link.txt", "GetFinalPathNameByHandleA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        Spit(file, torn);
        Spit(journal, JournalFor(file, before, once));
        if (c.lacking) sim::lack_call(c.lacking);
        std::string path = c.path;
        EXPECT_EQ(mergefiles(&list.head, &path[0]), 0);
        EXPECT_TRUE(Slurp(file) == once);
        EXPECT_FALSE(Slurp(journal).has_value());
        // The wide form looks it up the same way.
        sim::reset();
        Spit(file, torn);
        Spit(journal, JournalFor(file, before, once));
        std::wstring wide(path.begin(), path.end());
        List wlist({"zz", "zz", "zz"});
        std::vector<std::wstring> wtext = {L"zz", L"zz", L"zz"};
        std::vector<strAryW> nodes(3);
        for (size_t i = 0; i < 3; ++i) {
            nodes[i].string = &wtext[i][0];
            nodes[i].ptr = i + 1 < 3 ? &nodes[i + 1] : nullptr;
        }
        lstHeadW head{3, 0, &nodes[0], nullptr};
        if (c.lacking) sim::lack_call("GetFinalPathNameByHandleW");
        EXPECT_EQ(mergefilesW(&head, &wide[0]), 0);
        EXPECT_TRUE(Slurp(file) == once);
        EXPECT_FALSE(Slurp(journal).has_value());
    }
}

TEST_F(Journal, NoJournalPossibleRewritesWithoutOne) {
    // A name whose journal's name passes 259 characters, and a journal that cannot be made.
    std::string deep = dir;
    while (deep.size() < 262) {
        deep += "/" + std::string(40, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    std::string name = deep + "/lines.txt";
    Spit(name, Lines({"b", "a"}));
    List list({"c"});
    EXPECT_EQ(mergefiles(&list.head, &name[0]), 0);
    EXPECT_EQ(Slurp(name), Lines({"a", "b", "c"}));
    for (const std::string& e : sim::log()) EXPECT_EQ(e.find(".skj"), std::string::npos) << e;
    RemoveTree(dir + "/" + std::string(40, 'd'));

    // The journal's create is the second CreateFileA (the first looks for one); its writes,
    // flush and close come first; the file's security that cannot be read gives none.
    for (const char* call : {"CreateFileA", "_write", "_commit", "_close", "GetSecurityInfo"}) {
        SCOPED_TRACE(call);
        sim::reset();
        Spit(file, Lines({"b", "a"}));
        sim::fail(call, std::string(call) == "CreateFileA" ? 2 : 1);
        EXPECT_EQ(Run(list), 0);
        EXPECT_TRUE(sim::failure_used());
        EXPECT_EQ(Slurp(file), Lines({"a", "b", "c"}));
        ExpectOnlyTheFile();
    }
}

TEST_F(Journal, SecondMergeWaitsForTheLockHolder) {
    const Bytes before = Lines({"b", "a"});
    Spit(file, before);
    List first({"first"});
    List second({"second"});
    // A holder that dies: its lock goes with it, and the waiting merge goes on.
    // The holders hold until the test ends them: the waits need no real time.
    pid_t holder = Holder(first);
    sim::reset();
    sim::real_lock_waits(false);
    sim::on_sleep(20, [&] { kill(holder, SIGKILL); waitpid(holder, nullptr, 0); });
    EXPECT_EQ(Run(second), 0);
    EXPECT_GE(sim::slept_ms(), 20u * 50);
    EXPECT_EQ(Slurp(file), Lines({"a", "b", "second"}));
    ExpectOnlyTheFile();

    // A holder that never lets go: -8 after 30 seconds, the file untouched. Others still
    // read and write the file's bytes meanwhile.
    Spit(file, before);
    Holder(first);
    int other = open(file.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    EXPECT_EQ(pwrite(other, "B", 1, 0), 1);
    close(other);
    sim::reset();
    sim::real_lock_waits(false);
    EXPECT_EQ(Run(second), -8);
    EXPECT_GE(sim::slept_ms(), 30000u);
    EXPECT_LT(sim::slept_ms(), 31000u);
    EXPECT_EQ(sim::calls_named({"_read", "_write", "_chsize"}), std::vector<std::string>{});
    EXPECT_EQ(Slurp(file), Lines({"B", "a"}));
    ExpectOnlyTheFile();
}

TEST_F(Journal, LockBelow4GiBWhereTheSystemRefusesTheHighOffset) {
    const Bytes before = Lines({"b", "a"});
    List list({"c"});
    auto locks = [] {
        std::vector<std::string> l;
        for (const std::string& e : sim::log())
            if (e.rfind("LockFile ", 0) == 0 || e.rfind("UnlockFile ", 0) == 0) l.push_back(e.substr(e.find(' ') + 1));
        return l;
    };
    const std::string high = std::to_string(0x7FFFFFFFFFFFFFFEull) + " 1";
    const std::string low = std::to_string(0xFFFFFFFFull) + " 1";
    Spit(file, before);
    EXPECT_EQ(Run(list), 0);
    std::vector<std::string> got = locks();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].find(" " + high), std::string::npos) << got[0];
    EXPECT_EQ(got[1], got[0]);
    // Refused (not held by another handle): the byte below 4 GiB, locked and unlocked.
    sim::reset();
    Spit(file, before);
    sim::fail("LockFile", 1, 87 /* ERROR_INVALID_PARAMETER */);
    EXPECT_EQ(Run(list), 0);
    got = locks();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NE(got[1].find(" " + low), std::string::npos) << got[1];
    EXPECT_EQ(got[2], got[1]);
    EXPECT_EQ(Slurp(file), Lines({"a", "b", "c"}));
    // Both refused: -8, the file untouched.
    sim::reset();
    Spit(file, before);
    sim::fail_always("LockFile", 87);
    EXPECT_EQ(Run(list), -8);
    EXPECT_EQ(Slurp(file), before);
    ExpectOnlyTheFile();
}

TEST_F(Journal, TwoMergesAtOnceKeepEveryLine) {
    const std::vector<std::string> lines = ManyLines(20000);
    std::vector<std::string> a, b;
    for (int i = 0; i < 50; ++i) {
        a.push_back("a-list " + std::to_string(i));
        b.push_back("b-list " + std::to_string(i));
    }
    List listA(a), listB(b);
    std::vector<std::string> all = lines;
    all.insert(all.end(), a.begin(), a.end());
    all.insert(all.end(), b.begin(), b.end());
    std::sort(all.begin(), all.end());
    for (int trial = 0; trial < 8; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        Spit(file, Lines(lines));
        pid_t pa = Child(listA, [] {});
        pid_t pb = Child(listB, [] {});
        EXPECT_EQ(Wait(pa), 100);
        EXPECT_EQ(Wait(pb), 100);
        EXPECT_TRUE(Slurp(file) == Lines(all));
        ExpectOnlyTheFile();
    }
}

TEST_F(Journal, FilesOf2GiBAndMoreGiveMinusTwoUntouched) {
    const Bytes before = Lines({"b", "a"});
    List list({"c"});
    // Sizes the file reports without holding them: 2 GiB, 4 GiB + 1 MiB (whose low 32 bits
    // are 1 MiB), 4 GiB + 6 (whose low bits are the file's own size), 4.72 GB.
    for (unsigned long long size : {0x80000000ull, 0x100100000ull, 0x100000006ull, 4720000000ull}) {
        SCOPED_TRACE(size);
        sim::reset();
        Spit(file, before);
        sim::pretend_size(file, size);
        EXPECT_EQ(Run(list), -2);
        EXPECT_EQ(sim::calls_named({"_read", "_write", "_chsize"}), std::vector<std::string>{});
        EXPECT_EQ(Slurp(file), before);
        ExpectOnlyTheFile();
    }
    // And a real one: sparse, 4 GiB + 1 MiB, no bytes on the disk.
    sim::reset();
    Spit(file, before);
    ASSERT_EQ(truncate(file.c_str(), 0x100100000LL), 0);
    EXPECT_EQ(Run(list), -2);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0x100100000LL);
    EXPECT_EQ(sim::calls_named({"_read", "_write", "_chsize"}), std::vector<std::string>{});
    ExpectOnlyTheFile();
}

} // namespace
