// CountDir: path-list fixtures with their counts, the memory failures, and large generated
// lists against a plain reference count.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "setupkit.h"
#include "dircount.h"
#include "files.h"
#include "sim.h"
#include "tables.h"
#include "textread.h"

namespace {

class CountDirTest : public ::testing::Test {
protected:
    TempDir tmp{"countdir"};
    std::string dir = tmp.path;

    void SetUp() override {
        ASSERT_FALSE(dir.empty());
        sim::reset();
    }
    void TearDown() override {
        EXPECT_EQ(sim::outstanding(), sim::Outstanding()) << sim::to_string(sim::outstanding());
    }

    std::string Write(const std::string& content, const std::string& name = "paths.txt") {
        std::string path = dir + "/" + name;
        EXPECT_TRUE(Put(path, content)) << path;
        return path;
    }
    int Count(const std::string& content) {
        int rc = CountDir(Write(content).c_str());
        EXPECT_EQ(sim::outstanding(), sim::Outstanding()) << sim::to_string(sim::outstanding());
        return rc;
    }
    // The sizes asked of the named call while the file was read.
    static std::vector<std::string> Asked(const std::string& call) {
        std::vector<std::string> sizes;
        for (const std::string& e : sim::log()) {
            if (e.rfind("_close", 0) == 0) break;
            if (e.rfind(call + " ", 0) == 0) sizes.push_back(e.substr(call.size() + 1));
        }
        return sizes;
    }
    // What was moved: the name block's chunks never are.
    static std::vector<std::string> BlockGrowths() { return Asked("realloc"); }
};

TEST_F(CountDirTest, PathListFixtures) {
    for (const auto& c : tables::Load("countdir"))
        EXPECT_EQ(Count(tables::Text(c.at("text"))), c.at("count").get<int>()) << c.at("what").get<std::string>();
}

TEST_F(CountDirTest, FilesThatCannotBeOpened) {
    EXPECT_EQ(CountDir((dir + "/missing.txt").c_str()), -1);
    EXPECT_EQ(CountDir((dir + "/missing/paths.txt").c_str()), -1);
    EXPECT_EQ(CountDir(dir.c_str()), -1);   // a directory
    EXPECT_EQ(CountDir(""), -1);
    EXPECT_EQ(CountDir(nullptr), -1);
    std::string path = Write("C:\\dev\\io.dll\n");
    sim::fail("_open", 1, 13);
    EXPECT_EQ(CountDir(path.c_str()), -1);
    EXPECT_EQ(CountDir(path.c_str()), 2);   // the file was not changed
}

TEST_F(CountDirTest, ReadErrorEndsTheReadingLikeTheEnd) {
    // The file is read in blocks. The second read failing ends the text with the first
    // block's whole lines: the line that the block's end cuts is not handed out.
    std::string text;
    for (int i = 0; text.size() < TEXT_READ_BLOCK - 40; ++i) text += "C:\\a\\f" + std::to_string(i) + "\n";
    text += "D:\\b\\";
    text += std::string(TEXT_READ_BLOCK - text.size(), 'x');
    text += "tail\nE:\\c\\f\n";
    EXPECT_EQ(Count(text), 6);
    sim::reset();
    sim::fail("_read", 2);
    EXPECT_EQ(CountDir((dir + "/paths.txt").c_str()), 2);   // C: and C:\a
}

// Names of every length that differ in one byte only, the byte that letter case or the bit
// 0x20 tells apart, at the end or at the start: the folded comparison and its hash over
// words of four bytes, at every place of the last byte in a word; and longer names that
// differ anywhere.
TEST_F(CountDirTest, NamesThatDifferInOneByte) {
    for (size_t length = 1; length <= 13; ++length) {
        SCOPED_TRACE(length);
        const std::string q(length - 1, 'q');
        std::string text;
        // D: between the lines, so that each directory is looked up rather than compared
        // with the one before.
        for (const char* last : {"Z", "z", "[", "{", "@", "`", "\xda", "\xfa"}) text += "C:\\" + q + last + "\\f\nD:\\f\n";
        for (const char* first : {"A", "a", "!"}) text += "C:\\" + std::string(first) + q + "\\f\nD:\\f\n";
        EXPECT_EQ(Count(text), 2 + 7 + 2);   // C: and D:; Z and z fold, A and a fold
    }
    // Longer names that differ at any one place, where the hash takes only some of their
    // bytes: each is told from the others by its bytes, and its other case folds.
    for (size_t length : {16u, 33u, 48u, 70u, 200u}) {
        SCOPED_TRACE(length);
        std::string text;
        for (size_t k = 0; k < length; ++k) {
            std::string name(length, 'q');
            name[k] = 'x';
            text += "C:\\" + name + "\\f\nD:\\f\n";
            name[k] = 'X';
            text += "C:\\" + name + "\\f\nD:\\f\n";
        }
        EXPECT_EQ(Count(text), (int)(2 + length));
    }
}

TEST_F(CountDirTest, EachDirectoryIsStoredOnce) {
    // 20,000 lines over 100 directories, none of them next to the line before, take the
    // memory that the 100 directories take alone: the block's 4,096 bytes and the first slot
    // table hold them, whatever the number of lines.
    std::string text, once;
    for (int i = 0; i < 20000; ++i) text += "C:\\dir" + std::to_string((i * 37) % 100) + "\\f" + std::to_string(i) + "\n";
    for (int i = 0; i < 100; ++i) once += "C:\\dir" + std::to_string(i) + "\\f\n";
    EXPECT_EQ(Count(once), 101);
    const size_t allocations = sim::calls_named({"malloc", "realloc"}).size();
    sim::reset();
    EXPECT_EQ(Count(text), 101);
    EXPECT_EQ(BlockGrowths(), std::vector<std::string>());
    EXPECT_EQ(sim::calls_named({"malloc", "realloc"}).size(), allocations);
}

TEST_F(CountDirTest, MemoryFailures) {
    std::string many;
    for (int i = 0; i < 5000; ++i) many += "C:\\dir" + std::to_string(i) + "\\f.txt\n";
    std::string path = Write(many);

    // Each allocation failing in turn: -2 while there is no first block of names yet, -3 once
    // the block or its table must grow (the reading stops there, no count is made); nothing
    // is left allocated or open.
    std::set<int> seen;
    for (const char* call : {"malloc", "realloc"}) {
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(call) + " #" + std::to_string(nth));
            sim::reset();
            sim::fail(call, nth);
            int rc = CountDir(path.c_str());
            if (!sim::failure_used()) break;
            EXPECT_TRUE(rc == -2 || rc == -3) << rc;
            seen.insert(rc);
            EXPECT_EQ(sim::outstanding(), sim::Outstanding()) << sim::to_string(sim::outstanding());
        }
    }
    EXPECT_EQ(seen, (std::set<int>{-2, -3}));
    sim::reset();
    EXPECT_EQ(CountDir(path.c_str()), 5001);
}

// Where the list is longer than one block, the table is made large enough for the whole list
// once the first block is read; where that allocation fails, the table grows as it fills.
// A list in walk order whose directories come at one rate takes a table for them alone, not
// for the file's size; scrambled, its first block holds nearly all of them, and the table is as
// large as their rate in that block asks, within what the file's size allows (a slot for every
// 512 bytes).
TEST_F(CountDirTest, TheTableIsSizedAfterTheFirstBlock) {
    const size_t cbSlot = 2 * sizeof(void*);   // a text's address and its key
    std::vector<std::string> walk;
    for (int d = 0; d < 200; ++d)
        for (int f = 0; f < 2000; ++f) walk.push_back("C:\\tree\\dir" + std::to_string(d) + "\\file" + std::to_string(f) + ".dat");
    std::vector<std::string> scrambled = walk;
    std::shuffle(scrambled.begin(), scrambled.end(), std::mt19937(7));
    for (const std::vector<std::string>* lines : {&walk, &scrambled}) {
        std::string text;
        for (const std::string& l : *lines) text += l + "\n";
        ASSERT_GT(text.size(), 30u * TEXT_READ_BLOCK);
        std::string path = Write(text);
        sim::reset();
        EXPECT_EQ(CountDir(path.c_str()), 202);
        size_t largest = 0;   // the largest allocation beside the reader's block
        for (const std::string& size : Asked("malloc"))
            if (std::stoul(size) != TEXT_READ_BLOCK + 16) largest = std::max(largest, (size_t)std::stoul(size));
        if (lines == &walk) {
            EXPECT_EQ(largest, 1024 * cbSlot);
        } else {
            EXPECT_GT(largest, 1024 * cbSlot);
            EXPECT_LE(largest, 2 * text.size() / 512 * cbSlot);
        }

        // The walk's directories fit the first chunk and the first table: nothing grows. The
        // scrambled list's table, made larger, holds them all, where it can be had.
        std::set<int> seen;
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE("malloc #" + std::to_string(nth));
            sim::reset();
            sim::set_logging(false);
            sim::fail("malloc", nth);
            int rc = CountDir(path.c_str());
            if (!sim::failure_used()) break;
            EXPECT_TRUE(rc == -2 || rc == -3 || rc == 202) << rc;
            seen.insert(rc);
            EXPECT_EQ(sim::outstanding(), sim::Outstanding()) << sim::to_string(sim::outstanding());
        }
        EXPECT_EQ(seen, (lines == &walk ? std::set<int>{-2} : std::set<int>{-2, 202}));
    }
}

TEST_F(CountDirTest, EveryFailingCallLeavesNothingBehind) {
    std::string many;
    for (int i = 0; i < 600; ++i) many += "C:\\dir" + std::to_string(i % 450) + "\\f.txt\r\n";
    std::string path = Write(many);
    for (long k = 1;; ++k) {
        sim::reset();
        sim::set_logging(false);
        sim::fail_at(k);
        int rc = CountDir(path.c_str());
        bool used = sim::failure_used();
        EXPECT_EQ(sim::outstanding(), sim::Outstanding()) << k << " " << sim::to_string(sim::outstanding());
        if (!used) {
            EXPECT_EQ(rc, 451);
            break;
        }
        EXPECT_TRUE(rc == -1 || rc == -2 || rc == -3 || (rc >= 0 && rc <= 451)) << k << " " << rc;
        ASSERT_LT(k, 5000);
    }
}

TEST_F(CountDirTest, BlockGrowsWhenFullAndNeedsRoomForOneByteMore) {
    // Entries of 9 characters and one of 5 fill a block of 4096 * steps bytes to 10 bytes
    // short of its end: 9 bytes stay free, less one. The first chunk holds one step: a
    // directory of 8 characters still fits in it, one of 9 takes a chunk more. Whatever the
    // chunks behind a larger block, every entry stays, and none is moved.
    struct Fill {
        int steps;
        int entries;
    };
    for (const Fill& f : {Fill{1, 408}, Fill{6, 2456}}) {
        SCOPED_TRACE(f.steps);
        std::string base;
        char name[16];
        for (int i = 0; i < f.entries; ++i) {
            snprintf(name, sizeof name, "d%08d\n", i);
            base += name;
        }
        base += "e0000\n";
        ASSERT_EQ(10 * f.entries + 6, 4096 * f.steps - 10);
        sim::reset();
        EXPECT_EQ(Count(base + "f0000000\n"), f.entries + 2);   // 8 characters: 9 bytes fit
        const size_t fits = Asked("malloc").size();
        EXPECT_EQ(BlockGrowths(), std::vector<std::string>());
        sim::reset();
        EXPECT_EQ(Count(base + "g00000000\n"), f.entries + 2);   // 9 characters: 10 bytes do not
        EXPECT_EQ(BlockGrowths(), std::vector<std::string>());
        if (f.steps == 1) {
            EXPECT_EQ(Asked("malloc").size(), fits + 1);
        }
    }

    sim::reset();
    std::string many;
    for (int i = 0; i < 5000; ++i) many += "C:\\directory" + std::to_string(i) + "\\f.txt\n";
    EXPECT_EQ(Count(many), 5001);
    EXPECT_EQ(BlockGrowths(), std::vector<std::string>());
    // Its 4096 bytes first, then chunks of twice as many (the table may ask the same sizes).
    std::vector<std::string> sizes = Asked("malloc");
    for (const char* chunk : {"4096", "8192", "16384", "32768"})
        EXPECT_GE(std::count(sizes.begin(), sizes.end(), chunk), 1) << chunk;
}

// A walk that goes down into subdirectories after some of a directory's files and comes back
// up, where the fast pass over a directory's files stops at each line that goes down. Names
// that hold a control character other than the delimiters, in the directory or in the
// subdirectory's name, a name that ends at the read limit or beyond it, a delimiter before
// the backslash, CR LF or LF, in both forms of the scans.
TEST_F(CountDirTest, AWalkDownIntoSubdirectories) {
    std::vector<std::string> lines;
    std::string dir = "C:\\top";
    for (int i = 0; i < 1500; ++i) {
        lines.push_back(dir + "\\f" + std::to_string(i % 7));
        std::string sub;
        switch (i % 9) {
        case 0: sub = "s\x01" + std::to_string(i); break;
        case 1: sub = std::string(258 - dir.size() - 3, 'n'); break;   // its backslash at the limit
        case 2: sub = std::string(259 - dir.size() - 3, 'n'); break;
        case 3: sub = "a b"; break;                                    // the token ends at the space
        case 4: sub = "x,y"; break;
        case 5: sub = "s\\" + std::string(250, 'm') + "\\z"; break;     // beyond the limit: two pieces
        default: sub = "s" + std::to_string(i); break;
        }
        lines.push_back(dir + "\\" + sub + "\\f");
        if (i % 5 == 4 && dir.size() < 200) {
            dir += "\\" + (i % 2 ? sub.substr(0, 20) : "d\x01" + std::to_string(i));   // down, and stay
        } else if (i % 11 == 10) {
            dir = dir.substr(0, dir.rfind('\\') > 2 ? dir.rfind('\\') : dir.size());   // back up
        }
    }
    std::vector<std::string> pieces;   // as fgets cuts them: 259 characters at most
    for (const std::string& l : lines)
        for (size_t at = 0; at < l.size(); at += 259) pieces.push_back(l.substr(at, 259));
    const size_t expected = DistinctDirectories(pieces);
    for (const char* eol : {"\n", "\r\n"}) {
        std::string text;
        for (const std::string& l : lines) text += l + eol;
        for (bool portable : {false, true}) {
            sim::reset();
            if (portable) sim::fail_always("ProcessorHasSse2");
            EXPECT_EQ(Count(text), (int)expected) << portable << " " << (eol[0] == '\r');
        }
    }
}

// A line longer than a read whose token starts after many leading delimiters, near the end of
// its first piece, which the reader copies: the directory met last then lies near the end of
// the copy. The next piece has a directory of any length, compared with it, or none (a
// backslash first), and then the files of the copied one follow, which the run's scan compares
// 16 bytes at a time (the address sanitizer build sees any read beyond the copy's buffer).
TEST_F(CountDirTest, TheDirectoryMetLastNearTheEndOfACopiedPiece) {
    for (size_t lead : {200u, 246u, 250u, 254u}) {
        for (size_t rest : {1u, 15u, 16u, 40u, 100u, 257u}) {
            for (const char* first : {"d", "\\"}) {
                std::vector<std::string> lines = {std::string(lead, ' ') + "ab\\c" + std::string(259 - lead - 4, 'd') +
                                                  first + std::string(rest, 'd')};
                for (int i = 0; i < 40; ++i) lines.push_back("ab\\" + std::string(rest % 50 + 1, 'e') + std::to_string(i));
                lines.push_back(std::string(rest, 'd') + "\\x");
                std::vector<std::string> pieces;
                for (const std::string& l : lines)
                    for (size_t at = 0; at < l.size(); at += 259) pieces.push_back(l.substr(at, 259));
                std::string text;
                for (const std::string& l : lines) text += l + "\r\n";
                for (bool portable : {false, true}) {
                    sim::reset();
                    if (portable) sim::fail_always("ProcessorHasSse2");
                    EXPECT_EQ(Count(text), (int)DistinctDirectories(pieces))
                        << lead << " " << rest << " " << first << " " << portable;
                }
            }
        }
    }
}

// ---- large generated lists against a plain reference ------------------------------------

std::string RandomCase(std::string s, std::mt19937& rng) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z' && rng() % 4 == 0) c = (char)(c - 'a' + 'A');
    return s;
}

// A tree of directories, files listed per directory in walk order, with the odd line in
// another shape (network paths, runs of backslashes, trailing fields, delimiters first, a space
// before a backslash).
std::vector<std::string> GeneratedList(size_t count, unsigned seed, bool scramble) {
    std::mt19937 rng(seed);
    std::vector<std::string> dirs = {"C:", "D:", "\\\\srv"};
    for (size_t i = 0; dirs.size() < 3000; ++i) {
        const std::string& parent = dirs[rng() % dirs.size()];
        if (parent.size() > 200) continue;   // every line stays within one read
        dirs.push_back(parent + (rng() % 50 == 0 ? "\\\\" : "\\") + "d" + std::to_string(i % 97) + "x" +
                       std::to_string(rng() % 7));
    }
    std::vector<std::string> lines;
    while (lines.size() < count) {
        const std::string& d = dirs[rng() % dirs.size()];
        size_t files = 1 + rng() % 60;
        for (size_t f = 0; f < files && lines.size() < count; ++f) {
            std::string line = RandomCase(d, rng) + "\\file" + std::to_string(f) + ".dat";
            switch (rng() % 40) {
            case 0: line += ",1024"; break;
            case 1: line = " \t" + line; break;
            case 2: line = "plain" + std::to_string(rng() % 100); break;
            case 3: line = ""; break;
            case 4: line += " more text"; break;
            case 5: line += " more\\text"; break;                 // the token ends before the backslash
            case 6: line = d + " sub\\file" + std::to_string(f); break;   // a directory with a space
            default: break;
            }
            lines.push_back(line);
        }
    }
    if (scramble) std::shuffle(lines.begin(), lines.end(), rng);
    return lines;
}

// One case each, so that the large lists are counted side by side.
struct LargeList {
    size_t lines;
    unsigned seed;
    bool scramble;
    const char* eol;
};

void PrintTo(const LargeList& c, std::ostream* os) { *os << c.lines << " lines, seed " << c.seed; }

class LargeLists : public CountDirTest, public ::testing::WithParamInterface<LargeList> {};

TEST_P(LargeLists, MatchTheReference) {
    const LargeList& c = GetParam();
    sim::reset();
    sim::set_logging(false);
    std::vector<std::string> lines = GeneratedList(c.lines, c.seed, c.scramble);
    std::string text;
    for (const std::string& l : lines) text += l + c.eol;
    size_t expected = DistinctDirectories(lines);
    EXPECT_GT(expected, 1000u);
    EXPECT_EQ(Count(text), (int)expected) << c.seed;
}

INSTANTIATE_TEST_SUITE_P(CountDirTest, LargeLists,
                         ::testing::Values(LargeList{100000, 1, false, "\n"}, LargeList{100000, 2, true, "\r\n"},
                                           LargeList{250000, 3, true, "\n"}, LargeList{150000, 4, false, "\r\n"}),
                         [](const ::testing::TestParamInfo<LargeList>& info) {
                             return "Seed" + std::to_string(info.param.seed);
                         });

} // namespace
