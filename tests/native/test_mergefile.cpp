// mergefiles on real files in a folder of their own: what the file holds afterwards, what the
// call returns, that a failure never costs the old lines, and that nothing stays behind.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "setupkit.h"
#include "linefiles.h"
#include "listing.h"
#include "sim.h"
#include "sim_lowio.h"
#include "tables.h"

namespace skplat {   // the layer's calls, for its own tests below
int _open(const char* filename, int oflag, ...);
int _close(int fd);
int _read(int fd, void* buffer, unsigned int count);
int _write(int fd, const void* buffer, unsigned int count);
long _lseek(int fd, long offset, int origin);
int _chsize(int fd, long size);
int _commit(int fd);
int _unlink(const char* filename);
}

namespace {

class Merge : public ::testing::Test {
protected:
    TempDir tmp{"sk-merge"};
    std::string dir = tmp.path, file = dir + "/lines.txt";
    void SetUp() override {
        ASSERT_FALSE(dir.empty());
        sim::reset();
    }
    void TearDown() override {
        EXPECT_EQ(sim::outstanding(), sim::Outstanding()) << sim::to_string(sim::outstanding());
    }
    int Run(List& list) { return mergefiles(&list.head, &file[0]); }
    // The folder holds the file alone (or nothing, when it is gone): no new file left over.
    void ExpectOnlyTheFile(bool present = true) {
        EXPECT_EQ(Listing(dir), present ? std::vector<std::string>{"lines.txt"} : std::vector<std::string>{});
    }
};

struct Case {
    std::string name;
    std::optional<Bytes> before;        // nullopt: no file
    std::vector<std::string> list;
    int result;
    std::vector<Bytes> after;           // what the file may hold afterwards (any one of them)
};

TEST_F(Merge, TableOfCases) {
    std::vector<Case> cases;
    for (const auto& row : tables::Load("mergefile")) {
        Case c{row.at("name").get<std::string>(), tables::TextOrNone(row.at("before")), {},
               row.at("result").get<int>(), {}};
        for (const auto& s : row.at("list")) c.list.push_back(tables::Text(s));
        for (const auto& a : row.at("after")) c.after.push_back(tables::Text(a));
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        unlink(file.c_str());
        if (c.before) Spit(file, *c.before);
        List list(c.list);
        EXPECT_EQ(Run(list), c.result);
        std::optional<Bytes> now = Slurp(file);
        if (c.after.empty()) {
            EXPECT_FALSE(now.has_value());
        } else {
            ASSERT_TRUE(now.has_value());
            EXPECT_NE(std::find(c.after.begin(), c.after.end(), *now), c.after.end()) << *now;
        }
        ExpectOnlyTheFile(c.before.has_value());
        EXPECT_EQ(sim::outstanding(), sim::Outstanding()) << sim::to_string(sim::outstanding());
    }
}

// The file is rewritten in place, longer or shorter: the same file, with nothing of its old
// bytes left; the caller's list is only read. (That the old bytes are safe meanwhile, the
// failure sweeps and the crash sweeps of the journal show.)
TEST_F(Merge, RewritesTheSameFileInPlace) {
    Spit(file, Lines({"b", "a"}));
    struct stat st0;
    ASSERT_EQ(stat(file.c_str(), &st0), 0);
    List list({"c"});
    ASSERT_EQ(Run(list), 0);
    EXPECT_EQ(Slurp(file), Lines({"a", "b", "c"}));
    struct stat st1;
    ASSERT_EQ(stat(file.c_str(), &st1), 0);
    EXPECT_EQ(st1.st_ino, st0.st_ino);   // the same file, not a new one under its name
    sim::reset();
    Spit(file, Lines({"b", "a", "a", "a"}));
    List none({});
    ASSERT_EQ(Run(none), 0);
    EXPECT_EQ(Slurp(file), Lines({"a", "a", "b"}));
    ASSERT_EQ(stat(file.c_str(), &st1), 0);
    EXPECT_EQ(st1.st_ino, st0.st_ino);
    EXPECT_EQ(list.head.count, 1);
    EXPECT_EQ(list.head.integer2, 0x5A5A);
    EXPECT_EQ(list.text[0], "c");
}

TEST_F(Merge, MergedFileReadsBackTheSameAtTheNextMerge) {
    Spit(file, Bytes("b\na\n\n"));
    List first({"m\nc", "", "A"});
    ASSERT_EQ(Run(first), 0);
    std::optional<Bytes> once = Slurp(file);
    EXPECT_TRUE(once == Lines({"", "a", "b", "m", "c"}) || once == Lines({"", "A", "b", "m", "c"})) << *once;
    // The empty line vanishes, and the string with an LF comes back as two lines.
    List none({});
    ASSERT_EQ(Run(none), 0);
    std::optional<Bytes> twice = Slurp(file);
    EXPECT_TRUE(twice == Lines({"a", "b", "c", "m"}) || twice == Lines({"A", "b", "c", "m"})) << *twice;
}

TEST_F(Merge, NullHeadOrPathTouchesNothing) {
    Spit(file, Lines({"a"}));
    List list({"b"});
    EXPECT_EQ(mergefiles(nullptr, &file[0]), -1);
    EXPECT_EQ(mergefiles(&list.head, nullptr), -1);
    EXPECT_EQ(sim::calls(), 0);
    EXPECT_EQ(Slurp(file), Lines({"a"}));
}

TEST_F(Merge, CountZeroWithNullChainRewritesTheFileAlone) {
    Spit(file, Lines({"b", "a", "b"}));
    lstHead head{0, 0, nullptr, nullptr};
    EXPECT_EQ(mergefiles(&head, &file[0]), 0);
    EXPECT_EQ(Slurp(file), Lines({"a", "b"}));
}

TEST_F(Merge, OnlyTheStringsTakenAreSortedAndWritten) {
    struct Chain {
        const char* name;
        std::vector<std::string> strings;
        int count;
        bool null_chain;
        int null_string_at;   // -1: none
        Bytes after;
    } chains[] = {
        {"chain shorter than count", {"d", "c"}, 5, false, -1, Lines({"a", "b", "c", "d"})},
        {"count stops the walk", {"d", "c", "e"}, 2, false, -1, Lines({"a", "b", "c", "d"})},
        {"negative count", {"d", "c"}, -3, false, -1, Lines({"a", "b"})},
        {"null chain with count above 0", {}, 3, true, -1, Lines({"a", "b"})},
        {"node without a string", {"d", "x", "c"}, 3, false, 1, Lines({"a", "b", "c", "d"})},
        {"huge count, short chain", {"c"}, 0x7FFFFFFF, false, -1, Lines({"a", "b", "c"})},
    };
    for (const Chain& c : chains) {
        SCOPED_TRACE(c.name);
        sim::reset();
        Spit(file, Lines({"b", "a"}));
        List list(c.strings, c.count);
        if (c.null_chain) list.head.strListPtr = nullptr;
        if (c.null_string_at >= 0) list.nodes[c.null_string_at].string = nullptr;
        EXPECT_EQ(Run(list), 0);
        EXPECT_EQ(Slurp(file), c.after);
        ExpectOnlyTheFile();
    }
}

TEST_F(Merge, EveryLineIsKeptWhateverTheTableSize) {
    // Files of lines around the sizes at which a table could have to grow, alone and with as
    // many strings again, and files whose line ends are not one per line (empty lines, a
    // last line without its end, a lone CR): every line and string is written, once.
    auto numbered = [](size_t n) {
        std::vector<std::string> v;
        for (size_t i = 0; i < n; ++i) v.push_back("line" + std::to_string(100000 + i));
        return v;
    };
    struct Size {
        size_t lines, strings;
    } sizes[] = {{2047, 1}, {2047, 2}, {2048, 0}, {2049, 0}, {5000, 3000}, {9000, 2000}, {1, 12000}};
    for (const Size& g : sizes) {
        SCOPED_TRACE(std::to_string(g.lines) + " lines, " + std::to_string(g.strings) + " strings");
        sim::reset();
        std::vector<std::string> lines = numbered(g.lines + g.strings);
        std::vector<std::string> fileLines(lines.begin(), lines.begin() + (long)g.lines);
        std::vector<std::string> strings(lines.begin() + (long)g.lines, lines.end());
        std::reverse(fileLines.begin(), fileLines.end());
        Spit(file, Lines(fileLines));
        List list(strings);
        EXPECT_EQ(Run(list), 0);
        EXPECT_TRUE(Slurp(file) == Lines(lines));
    }
    struct Text {
        Bytes before, after;
    } texts[] = {
        {"\n\n\nb\n\n\na", Lines({"a", "b", "c"})},
        {"b\r\n\r\n\r\na\r", Lines({"a\r", "b", "c"})},
        {"\r\n", Lines({"c"})},
        {"\n\n\n\n", Lines({"c"})},
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(t.before);
        sim::reset();
        Spit(file, t.before);
        List list({"c"});
        EXPECT_EQ(Run(list), 0);
        EXPECT_TRUE(Slurp(file) == t.after);
    }
}

TEST_F(Merge, LongLinesAndListedLineEndsAcrossTheWritesPieces) {
    // The new text is written in pieces: lines longer than a piece, lines and listed LFs
    // (written as CR LF) on a piece's edge, and a growth that starts inside a line, for a
    // text longer and one shorter than the file's.
    const size_t kPiece = 262144;   // the bytes of a write
    unsigned seed = 7;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    auto body = [&](size_t n, bool withLf) {
        std::string b;
        for (size_t i = 0; i < n; ++i) b += withLf && next(50) == 0 ? '\n' : (char)('a' + next(26));
        return b;
    };
    for (bool longer : {true, false}) {
        SCOPED_TRACE(longer ? "longer" : "shorter");
        sim::reset();
        std::vector<std::string> fileLines, strings;
        for (size_t i = 0; i < 40; ++i) {
            const size_t n = i % 5 == 0 ? kPiece + next(kPiece + 4464) : next(3000);
            char key[8];
            snprintf(key, sizeof key, "k%03zu ", i);
            fileLines.push_back(key + body(n, false));
        }
        for (size_t i = 0; i < (longer ? 12u : 1u); ++i) {
            char key[8];
            snprintf(key, sizeof key, "k%03zu+", i * 3);
            strings.push_back(key + body(longer && i % 4 == 0 ? kPiece + 4464 : next(500), true));
        }
        Bytes before = Lines(fileLines);
        // A line four times over, which leaves two of them: shorter than the file.
        if (!longer) before += Lines(std::vector<std::string>(3, fileLines[3]));
        Spit(file, before);
        List list(strings);
        ASSERT_EQ(Run(list), 0);
        std::vector<std::string> all = fileLines;
        all.insert(all.end(), strings.begin(), strings.end());
        if (!longer) all.push_back(fileLines[3]);
        std::sort(all.begin(), all.end());
        Bytes expected;
        for (const std::string& l : all) {
            for (char c : l) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
            expected += "\r\n";
        }
        EXPECT_EQ(Slurp(file)->size(), expected.size());
        EXPECT_TRUE(Slurp(file) == expected);
        EXPECT_EQ(Slurp(file)->size() > before.size(), longer);
    }
}

TEST_F(Merge, ReadOnlyFileGivesMinusOneAndStaysAsItWas) {
    Bytes before = Lines({"b", "a"});
    // The run-time refusing the open for writing, as it does for a read-only file.
    Spit(file, before);
    sim::fail("_open", 1, EACCES);
    List list({"c"});
    EXPECT_EQ(Run(list), -1);
    EXPECT_EQ(Slurp(file), before);
    ExpectOnlyTheFile();
    // And a file that the system really will not open for writing: read-only for an ordinary
    // user; for root, whom permissions do not stop, immutable.
    sim::reset();
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    } else if (std::system(("chattr +i '" + file + "' 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "root, and the file system cannot make a file immutable";
    }
    EXPECT_EQ(Run(list), -1);
    if (geteuid() == 0) std::system(("chattr -i '" + file + "'").c_str());
    EXPECT_EQ(Slurp(file), before);
    ExpectOnlyTheFile();
}

// Runs `action` with the path before every open from now on, for as long as it returns true.
void EachOpen(const std::function<bool(const std::string&)>& action) {
    sim::before_open(1, [action](const std::string& path) {
        if (action(path)) EachOpen(action);
    });
}

// Runs `action` before the file's second open, the rewrite's.
void BeforeTheRewritesOpen(const std::string& file, const std::function<void(const std::string&)>& action) {
    auto opens = std::make_shared<int>(0);
    EachOpen([=](const std::string& path) {
        if (path != file || ++*opens < 2) return true;
        action(path);
        return false;
    });
}

// (An open of the rewrite that is refused gives -5 too: the failure sweep of the opens shows it.)
TEST_F(Merge, FileRemovedOrReplacedAfterTheReadGivesMinusFiveAndIsNotWritten) {
    Spit(file, Lines({"b", "a"}));
    List list({"c"});
    BeforeTheRewritesOpen(file, [](const std::string& path) { unlink(path.c_str()); });
    EXPECT_EQ(Run(list), -5);
    ExpectOnlyTheFile(false);
    // Replaced by another file under its name: that one is not written.
    sim::reset();
    Spit(file, Lines({"b", "a"}));
    BeforeTheRewritesOpen(file, [](const std::string& path) {
        std::string other = path + ".new";
        Spit(other, Lines({"theirs"}));
        ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
    });
    EXPECT_EQ(Run(list), -5);
    EXPECT_EQ(Slurp(file), Lines({"theirs"}));
    ExpectOnlyTheFile();
}

TEST_F(Merge, FailedWritesPutTheOldBytesBack) {
    // Big enough for several writes; the merged text is longer than the old (grow) or
    // shorter (the repeats and the text behind the Ctrl-Z go: shrink).
    std::vector<std::string> many;
    for (int i = 0; i < 9000; ++i) many.push_back("entry number " + std::to_string(i * 7919 % 9000));
    const Bytes grow = Lines(many) + "\x1a";
    const Bytes shrink = Lines(many) + Lines(many) + "\x1a tail";
    const std::vector<std::string> strings = {"zz", "aa", "long enough to take more room than the Ctrl-Z gives"};
    // Each write, size change, seek and flush failing in turn (the journal's among them: a
    // merge without a journal goes on), and the disk too full for the growth.
    struct Fault {
        const char* name;
        const Bytes* before;
        const char* call;   // null: the disk's room
        long disk_room;
    } faults[] = {
        {"write, growing", &grow, "_write", -1},       {"write, shrinking", &shrink, "_write", -1},
        {"size, growing", &grow, "_chsize", -1},       {"size, shrinking", &shrink, "_chsize", -1},
        {"seek, growing", &grow, "_lseek", -1},        {"seek, shrinking", &shrink, "_lseek", -1},
        {"flush, growing", &grow, "_commit", -1},      {"flush, shrinking", &shrink, "_commit", -1},
        {"disk full for the growth", &grow, nullptr, 59}, {"disk full at once", &grow, nullptr, 0},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        sim::reset();
        Spit(file, *f.before);
        List once(strings);
        ASSERT_EQ(Run(once), 0);
        const Bytes merged = *Slurp(file);
        int refused = 0;
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(nth);
            sim::reset();
            Spit(file, *f.before);
            struct stat st0;
            ASSERT_EQ(stat(file.c_str(), &st0), 0);
            if (f.call) sim::fail(f.call, nth);
            sim::set_disk_room(f.disk_room);
            List list(strings);
            int rc = Run(list);
            if (f.call && !sim::failure_used()) break;
            EXPECT_TRUE(rc == 0 || rc == -6) << rc;
            refused += rc == -6;
            EXPECT_TRUE(Slurp(file) == (rc == 0 ? merged : *f.before));
            struct stat st1;
            ASSERT_EQ(stat(file.c_str(), &st1), 0);
            EXPECT_EQ(st1.st_ino, st0.st_ino);
            ExpectOnlyTheFile();
            if (!f.call) break;
        }
        EXPECT_GT(refused, 0);
    }
    // The room the growth needs, exactly, is enough: 61 bytes of new lines less the Ctrl-Z.
    sim::reset();
    Spit(file, grow);
    sim::set_disk_room(60);
    List list({"zz", "aa", "long enough to take more room than the Ctrl-Z gives"});
    EXPECT_EQ(Run(list), 0);
    // And a shorter text needs no room at all.
    sim::reset();
    Spit(file, shrink);
    sim::set_disk_room(0);
    List none({});
    EXPECT_EQ(Run(none), 0);
}

// Where the old replace by a new file could not go, or went wrong: the file itself is
// rewritten, whatever its folder, its name's length or the links to it.
TEST_F(Merge, TheFileKeepsItsIdentity) {
    const Bytes before = Lines({"b", "a"});
    const Bytes merged = Lines({"a", "b", "c"});
    List list({"c"});

    // Mode, owner, an extended attribute, a hard link, and a reader that holds it open.
    Spit(file, before);
    std::string link = dir + "/hard.txt";
    ASSERT_EQ(::link(file.c_str(), link.c_str()), 0);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    bool owned = geteuid() == 0 && chown(file.c_str(), 1234, 4321) == 0;
    bool attributed = std::system(("setfattr -n user.setupkit -v kept '" + file + "' 2>/dev/null").c_str()) == 0;
    int reader = open(file.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(Run(list), 0);
    EXPECT_EQ(Slurp(link), merged);
    char got[64] = {};
    EXPECT_EQ(pread(reader, got, sizeof got, 0), (ssize_t)merged.size());
    EXPECT_EQ(Bytes(got), merged);
    close(reader);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_nlink, 2u);
    if (owned) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 4321u);
    }
    if (attributed) {
        EXPECT_EQ(std::system(("getfattr -n user.setupkit --only-values '" + file + "' | grep -qx kept").c_str()), 0);
    }
    unlink(link.c_str());

    // A symbolic link: its target gets the merge, and the link stays a link.
    sim::reset();
    std::string target = dir + "/target.txt";
    unlink(file.c_str());
    Spit(target, before);
    ASSERT_EQ(symlink("target.txt", file.c_str()), 0);
    EXPECT_EQ(Run(list), 0);
    EXPECT_EQ(Slurp(target), merged);
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    unlink(file.c_str());
    unlink(target.c_str());

    // A full path far beyond 260 characters.
    sim::reset();
    std::string deep = dir;
    while (deep.size() < 300) {
        deep += "/" + std::string(40, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    std::string longName = deep + "/lines.txt";
    Spit(longName, before);
    EXPECT_EQ(mergefiles(&list.head, &longName[0]), 0);
    EXPECT_EQ(Slurp(longName), merged);
    RemoveTree(dir + "/" + std::string(40, 'd'));

    // A folder where no new file can be made: immutable, since permissions do not stop root.
    sim::reset();
    Spit(file, before);
    bool locked = geteuid() != 0 ? chmod(dir.c_str(), 0555) == 0
                                 : std::system(("chattr +i '" + dir + "' 2>/dev/null").c_str()) == 0;
    if (locked) {
        EXPECT_EQ(open((dir + "/new.txt").c_str(), O_WRONLY | O_CREAT, 0644), -1);   // no new file here
    }
    int rc = Run(list);
    if (geteuid() != 0) chmod(dir.c_str(), 0755);
    else if (locked) std::system(("chattr -i '" + dir + "'").c_str());
    if (!locked) GTEST_SKIP() << "the file system cannot make the folder immutable";
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Slurp(file), merged);
}

TEST_F(Merge, RelativePathIsRewrittenInItsOwnFolder) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    Spit(file, Lines({"b", "a"}));
    List list({"c"});
    char name[] = "lines.txt";
    int rc = mergefiles(&list.head, name);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Slurp(file), Lines({"a", "b", "c"}));
    ExpectOnlyTheFile();
}

TEST_F(Merge, MemoryAndReadFailures) {
    Bytes before;
    for (int i = 0; i < 3000; ++i) before += "line " + std::to_string(3000 - i) + "\r\n";
    std::vector<std::string> strings(2000, "listed");
    List clean(strings);
    Spit(file, before);
    ASSERT_EQ(Run(clean), 0);
    const Bytes merged = *Slurp(file);
    // Each of these calls failing in turn: the results it may give (0: a call the merge does
    // without), and those that some failure of it must give. No memory for the file's text
    // is -2, for anything else -4; an open after the first is the rewrite's (-5) or the
    // journal's (the merge goes on without one).
    struct Failures {
        const char* call;
        std::set<int> results;
        std::set<int> seen;
    } failures[] = {
        {"malloc", {0, -2, -4}, {-2, -4}},
        {"realloc", {0, -4}, {}},   // the table is made once: none need fail
        {"GetFileSize", {-2}, {-2}},
        {"_read", {-3}, {-3}},
        {"_open", {0, -1, -5}, {-1, -5}},
    };
    for (const Failures& f : failures) {
        std::set<int> seen;
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(f.call) + " #" + std::to_string(nth));
            sim::reset();
            Spit(file, before);
            List list(strings);
            sim::fail(f.call, nth);
            int rc = Run(list);
            if (!sim::failure_used()) break;
            EXPECT_TRUE(f.results.count(rc)) << rc;
            seen.insert(rc);
            EXPECT_TRUE(Slurp(file) == (rc == 0 ? merged : before));
            ExpectOnlyTheFile();
            EXPECT_EQ(sim::outstanding(), sim::Outstanding()) << sim::to_string(sim::outstanding());
        }
        for (int rc : f.seen) EXPECT_TRUE(seen.count(rc)) << f.call << " never gave " << rc;
    }
}

TEST_F(Merge, FileTooLongForA32BitCountGivesMinusTwo) {
    Spit(file, Lines({"a"}));
    ASSERT_EQ(truncate(file.c_str(), 0x80000000L), 0);   // sparse: no disk space taken
    List list({"c"});
    EXPECT_EQ(Run(list), -2);
    EXPECT_EQ(sim::calls_named({"_read", "_write"}), std::vector<std::string>{});
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0x80000000L);
}

TEST_F(Merge, NoFailingCallLosesTheOldLines) {
    Bytes before = Lines({"b", "B", "a", "", "c"}) + "\x1a";
    Bytes merged = Lines({"a", "b", "c", "d"});
    Bytes mergedAlt = Lines({"a", "B", "c", "d"});
    List list({"d"});
    Spit(file, before);
    ASSERT_EQ(Run(list), 0);
    long total = sim::calls();
    for (long k = 1; k <= total; ++k) {
        SCOPED_TRACE("call " + std::to_string(k) + " fails");
        sim::reset();
        Spit(file, before);
        sim::fail_at(k);
        sim::track_power_loss();
        int rc = Run(list);
        sim::lose_power();   // what the call reported, it left on the disk
        std::optional<Bytes> now = Slurp(file);
        ASSERT_TRUE(now.has_value());
        if (rc == 0) {
            EXPECT_TRUE(*now == merged || *now == mergedAlt) << *now;
        } else {
            EXPECT_TRUE((rc >= -6 && rc <= -1) || rc == -8) << rc;
            EXPECT_EQ(*now, before);
        }
        ExpectOnlyTheFile();
        EXPECT_EQ(sim::outstanding(), sim::Outstanding()) << sim::to_string(sim::outstanding());
    }
}

// The folded form of a line, as _stricmp sees it.
std::string Fold(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

std::vector<std::string> SplitCrLf(const Bytes& b) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t e; (e = b.find("\r\n", at)) != Bytes::npos; at = e + 2) out.push_back(b.substr(at, e - at));
    EXPECT_EQ(at, b.size()) << "every line ends in CR LF";
    return out;
}

// What the merge must write for these entries: sorted, and of each run of k entries that
// compare equal, k/2 rounded up (compared in folded form, since either form may survive).
std::vector<std::string> ExpectedFolded(std::vector<std::string> entries) {
    for (std::string& e : entries) e = Fold(e);
    std::sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return (unsigned char)x < (unsigned char)y; });
    });
    std::vector<std::string> out;
    for (size_t i = 0; i < entries.size(); ++i) {
        out.push_back(entries[i]);
        if (i + 1 < entries.size() && entries[i + 1] == entries[i]) ++i;
    }
    return out;
}

TEST_F(Merge, ManyLinesSortInTheComparisonsOrderOnEveryPath) {
    // Lines built to reach every branch of the sort: shared prefixes beyond 8 and 16 bytes,
    // lengths around 8, letters in both cases, the bytes between Z and a, bytes from 128 up,
    // long runs of equal lines, and a comb of lines that part one byte deeper each time; more
    // of them than the sort moves through a block of its own. Also with each block of the
    // call refused in turn: without the sort's block (the call goes on) every group is
    // exchanged into place.
    std::vector<std::string> lines;
    unsigned seed = 12345;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    const std::string alphabet = "aAbBzZ_[`{~09\xe9\xc9\x80\xff";
    const std::vector<std::string> prefixes = {"", "a", "Setup", "SETUPKIT\\", "setupkit\\lib\\", "x_y",
                                               "abcdefgh", "ABCDEFGHIJKLMNOPQ", "abcdefghijklmnopqrstu"};
    for (int i = 0; i < 40000; ++i) {
        std::string l = prefixes[next((unsigned)prefixes.size())];
        for (unsigned k = next(12); k > 0; --k) l += alphabet[next((unsigned)alphabet.size())];
        if (l.empty()) l = "e";
        lines.push_back(l);
    }
    for (int i = 0; i < 300; ++i) lines.push_back(i % 3 ? "same line, many times" : "SAME LINE, MANY TIMES");
    for (int k = 0; k < 600; ++k) lines.push_back(std::string((size_t)k, 'q') + (k % 2 ? "r" : "R"));
    std::vector<std::string> strings = {"", "listed", "LISTED", "setupkit\\lib\\zz"};
    std::vector<std::string> entries = lines;
    entries.insert(entries.end(), strings.begin(), strings.end());
    std::vector<std::string> expected = ExpectedFolded(entries);
    std::vector<std::string> known(entries.begin(), entries.end());
    std::sort(known.begin(), known.end());

    int merged = 0;
    for (int nth = 0;; ++nth) {
        SCOPED_TRACE("malloc #" + std::to_string(nth) + " fails");
        sim::reset();
        Spit(file, Lines(lines));
        List list(strings);
        if (nth > 0) sim::fail("malloc", nth);
        int rc = Run(list);
        if (nth > 0 && !sim::failure_used()) break;
        if (rc != 0) continue;   // a block the merge cannot do without
        ++merged;
        std::vector<std::string> got = SplitCrLf(*Slurp(file));
        std::vector<std::string> folded;
        for (const std::string& g : got) {
            folded.push_back(Fold(g));
            EXPECT_TRUE(std::binary_search(known.begin(), known.end(), g)) << g;
        }
        EXPECT_TRUE(folded == expected) << got.size() << " lines, " << expected.size() << " expected";
    }
    EXPECT_GE(merged, 2);   // the call as it is, and without the sort's block
}

TEST_F(Merge, LongLinesEndWhereTheirLineEndsAre) {
    // Lines longer than an entry's length holds, alike in their first 300 bytes, so that the
    // sort and the duplicate rule measure them: each ends at its own line end, of every form
    // (CR LF, LF, a lone CR before CR LF, and the text's end just after a lone CR).
    const std::string l(300, 'x');
    Spit(file, l + "b\r\n" + l + "B\n" + l + "a\r\r\n" + l + "\r\n" + l + "a\r\r\n" + l + "c\r");
    std::vector<std::string> strings = {l + "A\r", l};
    List list(strings);
    ASSERT_EQ(Run(list), 0);
    std::vector<std::string> folded;
    for (const std::string& g : SplitCrLf(*Slurp(file))) folded.push_back(Fold(g));
    EXPECT_TRUE(folded == ExpectedFolded({l + "b", l + "B", l + "a\r", l, l + "a\r", l + "c\r", l + "A\r", l}))
        << folded.size() << " lines";
}

// ---- the layer's files, at the edges that one merge does not reach ------------------------

TEST_F(Merge, LayerOpensInBinaryOnlyAndTakesTheSpaceOfAGrowth) {
    Spit(file, Bytes("a\r\nb\x1a" "c"));
    EXPECT_EQ(skplat::_open(file.c_str(), 0x0000 /* _O_RDONLY: text, the default */), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(skplat::_open(file.c_str(), 0x4000 /* _O_TEXT */), -1);
    EXPECT_EQ(skplat::_open((dir + "/none").c_str(), 0x8002), -1);
    EXPECT_EQ(skplat::_open(dir.c_str(), 0x8000), -1);   // a folder
    int fd = skplat::_open(file.c_str(), 0x8002 /* _O_RDWR | _O_BINARY */);
    ASSERT_GE(fd, 0);
    char raw[32];
    EXPECT_EQ(skplat::_read(fd, raw, sizeof raw), 6);   // the bytes as they are
    EXPECT_EQ(Bytes(raw, 6), Bytes("a\r\nb\x1a" "c"));

    // A growth is space on the disk, not a hole; beyond the disk's room it fails and leaves
    // the file as it was.
    EXPECT_EQ(skplat::_chsize(fd, 1 << 20), 0);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1 << 20);
    EXPECT_GE((long long)st.st_blocks * 512, 1 << 20);
    EXPECT_EQ(skplat::_chsize(fd, 6), 0);
    sim::set_disk_room(10);
    EXPECT_EQ(skplat::_chsize(fd, 18), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(Slurp(file), Bytes("a\r\nb\x1a" "c"));
    // Bytes written over old ones take no room; new ones do, as far as it goes.
    EXPECT_EQ(skplat::_lseek(fd, 2, SEEK_SET), 2);
    EXPECT_EQ(skplat::_write(fd, "xxxxx", 5), 5);            // 4 over old bytes, 1 new
    EXPECT_EQ(skplat::_write(fd, "0123456789abc", 13), 9);
    EXPECT_EQ(skplat::_write(fd, "d", 1), -1);
    EXPECT_EQ(skplat::_chsize(fd, 3), 0);   // 13 bytes of room back
    EXPECT_EQ(skplat::_chsize(fd, 17), -1);
    EXPECT_EQ(skplat::_chsize(fd, 16), 0);
    EXPECT_EQ(skplat::_close(fd), 0);
    EXPECT_EQ(Slurp(file), Bytes("a\rx") + Bytes(13, '\0'));
}

// A loss of power takes each file back to its last flush, closed or not: an old file's later
// changes go, a file made since its last flush goes, a removal stays; but a file whose bit
// the loss keeps (the one pending longest: bit 0) keeps its changes.
TEST_F(Merge, LayerLosesWhatWasNotFlushed) {
    const std::string old = dir + "/old", flushed = dir + "/flushed", made = dir + "/made",
                      kept = dir + "/made-flushed", gone = dir + "/gone";
    auto write = [](const std::string& path, int flags, const char* bytes, bool flush) {
        int fd = skplat::_open(path.c_str(), flags | 0x8000 /* _O_BINARY */, 0x0180);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(skplat::_write(fd, bytes, (unsigned)strlen(bytes)), (int)strlen(bytes));
        if (flush) {
            ASSERT_EQ(skplat::_commit(fd), 0);
        }
        ASSERT_EQ(skplat::_close(fd), 0);
    };
    for (unsigned keep : {0u, 1u}) {
        SCOPED_TRACE(keep);
        sim::reset();
        Spit(old, "old bytes");
        Spit(flushed, "before");
        Spit(gone, "x");
        sim::track_power_loss();
        write(old, 0x0002 /* _O_RDWR */, "new", false);
        write(flushed, 0x0002, "after!", true);
        write(flushed, 0x0002, "later", false);
        write(made, 0x0501 /* _O_WRONLY | _O_CREAT | _O_EXCL */, "x", false);
        write(kept, 0x0501, "y", true);
        ASSERT_EQ(skplat::_unlink(gone.c_str()), 0);
        sim::lose_power(keep);
        EXPECT_EQ(Slurp(old), keep ? Bytes("new bytes") : Bytes("old bytes"));
        EXPECT_EQ(Slurp(flushed), Bytes("after!"));
        EXPECT_EQ(Slurp(made), std::nullopt);
        EXPECT_EQ(Slurp(kept), Bytes("y"));
        EXPECT_EQ(Slurp(gone), std::nullopt);
        unlink(old.c_str());
        unlink(flushed.c_str());
        unlink(kept.c_str());
    }
}

} // namespace
