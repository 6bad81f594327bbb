// mergefiles against what no failure sweep reaches: the process stopping dead at any file
// operation, killed or by a loss of power (the journal undoes it at the next call), a second merge into the same file (the
// lock makes it wait), a lock holder that dies or never lets go, and files of 2 GiB and more.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "setupkit.h"
#include "linefiles.h"
#include "listing.h"
#include "sim.h"
#include "sim_lowio.h"

namespace {

// The journal as the library documents it: mark, old size, length held, the two sums, bytes.
Bytes JournalOf(const Bytes& old, size_t held, bool rightSum = true) {
    auto number = [](unsigned long long u, int cb) {
        Bytes b;
        for (int i = 0; i < cb; ++i) b += (char)(u >> (8 * i));
        return b;
    };
    Bytes j = "SKJOURN1" + number(old.size(), 8) + number(held, 8);
    Bytes summed = j + old.substr(0, held);
    while (summed.size() % 4) summed += '\0';
    uint32_t a = 1, b = 0;
    for (size_t i = 0; i < summed.size(); i += 4) {
        a += (uint32_t)(unsigned char)summed[i] | (uint32_t)(unsigned char)summed[i + 1] << 8 |
             (uint32_t)(unsigned char)summed[i + 2] << 16 | (uint32_t)(unsigned char)summed[i + 3] << 24;
        b += a;
    }
    return j + number(rightSum ? a : a + 1, 4) + number(b, 4) + old.substr(0, held);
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
            sim::before_open(3, [&](const std::string&) {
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
    bool torn;
    bool power;
    unsigned keep;   // power: the pending files that keep their changes (sim::lose_power)
};
const Stop kStops[] = {{"kill", false, false, 0},
                       {"torn write", true, false, 0},
                       {"power loss", false, true, 0},
                       {"power loss, first pending file written out", false, true, 1},
                       {"power loss, second pending file written out", false, true, 2}};

// Arms the stop at file operation k, in the child; a loss of power also comes after a call
// that ran to its end: what it reported done is on the disk.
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

// After a stop that left `left` in the file (and a journal beside it or not), the next call
// gives the old bytes merged, or, when the stopped call had finished its rewrite (the file
// merged), the merged bytes merged again; and nothing beside the file.
void ExpectNextCallMerges(const std::string& file, const Bytes& left, bool journalLeft, const Bytes& once,
                          const Bytes& twice) {
    sim::reset();
    const std::string dir = file.substr(0, file.rfind('/'));
    std::string name = file;
    List list({"zz", "zz", "zz"});
    ASSERT_EQ(mergefiles(&list.head, &name[0]), 0);
    std::optional<Bytes> now = Slurp(file);
    EXPECT_TRUE(now == once || (left == once && now == twice)) << (journalLeft ? "journal left" : "no journal");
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

TEST_F(Journal, AStopAtAnyFileOperationIsUndoneOrCompletedByTheNextCall) {
    // Three equal strings: the merge of the merged file differs from the merged file, so the
    // next call tells an undone merge (old, merged) from a finished one (merged, merged).
    const Bytes before = Lines(ManyLines(6000)) + "tail\r\n";
    List list({"zz", "zz", "zz"});
    const auto [once, twice] = OnceAndTwice(file, before, list);
    ASSERT_NE(once, twice);

    for (const Stop& stop : kStops) {
        int stops = 0, journals = 0;
        for (long k = 1;; ++k) {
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
            // What the stop left: the old bytes, the merged ones, or a file that the journal
            // beside it takes back.
            Bytes left = *Slurp(file);
            EXPECT_TRUE(left == before || left == once || journalLeft) << "torn without a journal";
            ExpectNextCallMerges(file, left, journalLeft, once, twice);
        }
        EXPECT_GT(stops, 15);
        EXPECT_GT(journals, 5);   // stops while the file was torn, or about to be
    }
}

TEST_F(Journal, AStopWhileTheJournalIsUndoneIsUndoneByTheCallAfter) {
    const Bytes before = Lines(ManyLines(3000));
    List list({"zz", "zz", "zz"});
    const auto [once, twice] = OnceAndTwice(file, before, list);
    // A file torn in its rewrite, its journal beside it: as a merge killed in the middle of a
    // write over the file's old bytes leaves them.
    Bytes torn, tornJournal;
    for (long k = 1; torn.empty(); ++k) {
        Spit(file, before);
        unlink(journal.c_str());
        ASSERT_EQ(Wait(Child(list, [&] { sim::die_at_file_op(k, true); })), sim::kDiedExit) << "never torn";
        std::optional<Bytes> j = Slurp(journal), f = Slurp(file);
        if (j && f && *f != before && *f != once && f->size() == once.size()) {
            torn = *f;
            tornJournal = *j;
        }
    }
    for (const Stop& stop : kStops) {
        int stops = 0;
        for (long k = 1;; ++k) {
            SCOPED_TRACE(std::string(stop.name) + ", file operation " + std::to_string(k) + " of the repairing call");
            Spit(file, torn);
            Spit(journal, tornJournal);
            int status = Wait(Child(list, [&] { Arm(stop, k); }, After(stop)));
            sim::reset();
            if (status != sim::kDiedExit) {
                EXPECT_EQ(status, 100);
                EXPECT_EQ(Slurp(file), once);
                ExpectOnlyTheFile();
                break;
            }
            ++stops;
            ExpectNextCallMerges(file, *Slurp(file), Slurp(journal).has_value(), once, twice);
        }
        EXPECT_GT(stops, 10);
    }
}

TEST_F(Journal, CompleteJournalGoesBackIncompleteOneGoes) {
    const Bytes old = Lines({"b", "a"});
    const Bytes torn = Lines({"a", "b", "c", "x"});   // a rewrite that was cut short
    // Merged with "c" as it is: the pair of c leaves one.
    struct Case {
        const char* name;
        Bytes journal;
        Bytes merged;   // the file afterwards, merged with "c"
    } cases[] = {
        {"complete", JournalOf(old, old.size()), Lines({"a", "b", "c"})},
        // The first bytes back, the size as it was: the torn file's own bytes beyond them.
        {"complete, part held", JournalOf(old + "z\r\n", old.size()), Lines({"a", "b", "c"})},
        {"checksum wrong", JournalOf(old, old.size(), false), Lines({"a", "b", "c", "x"})},
        {"cut short", JournalOf(old, old.size()).substr(0, 35), Lines({"a", "b", "c", "x"})},
        {"header cut short", Bytes("SKJOURN1\x06"), Lines({"a", "b", "c", "x"})},
        {"empty", Bytes(), Lines({"a", "b", "c", "x"})},
        {"length held beyond the old size", JournalOf(old, old.size()).replace(16, 1, "\x07"),
         Lines({"a", "b", "c", "x"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        Spit(file, torn);
        Spit(journal, c.journal);
        List list({"c"});
        EXPECT_EQ(Run(list), 0);
        EXPECT_EQ(Slurp(file), c.merged);
        ExpectOnlyTheFile();
    }
    // A journal that cannot be taken back stays for the next call, and the file untouched.
    for (const char* call : {"_write", "_chsize", "_commit", "_unlink", "_read"}) {
        SCOPED_TRACE(call);
        sim::reset();
        Spit(file, torn);
        Spit(journal, JournalOf(old, old.size()));
        sim::fail(call);
        List list({"c"});
        EXPECT_EQ(Run(list), -6);
        EXPECT_TRUE(Slurp(journal).has_value());
        sim::reset();
        EXPECT_EQ(Run(list), 0);
        EXPECT_EQ(Slurp(file), Lines({"a", "b", "c"}));
        ExpectOnlyTheFile();
    }
}

// (That it is on the disk before the file is overwritten, the sweeps' losses of power show.)
TEST_F(Journal, HoldsExactlyTheOldBytes) {
    const Bytes before = Bytes("b\r\na\n\r\n\x1a" "after the Ctrl-Z\r\n\0nul", 30);
    Spit(file, before);
    List list({"c"});
    std::optional<Bytes> seen;
    // The stop at the journal's close, after its flush: it is complete there.
    for (long k = 1; !seen; ++k) {
        Spit(file, before);
        pid_t pid = Child(list, [&] { sim::die_at_file_op(k); });
        ASSERT_NE(Wait(pid), 100) << "no stop found with a complete journal";
        std::optional<Bytes> j = Slurp(journal);
        if (j && *j == JournalOf(before, before.size())) {
            seen = j;
            EXPECT_EQ(Slurp(file), before);   // not yet touched
        }
        unlink(journal.c_str());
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

    for (const char* call : {"_open", "_write", "_commit", "_close"}) {
        SCOPED_TRACE(call);
        sim::reset();
        Spit(file, Lines({"b", "a"}));
        // The journal's: its create is the fourth open (after the file's, the look for a
        // journal and the file's second); its writes, flush and close come first.
        sim::fail(call, std::string(call) == "_open" ? 4 : 1);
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
    pid_t holder = Holder(first);
    sim::reset();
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
