// The run-time's stream files on Linux: text-mode translation across buffer fills, the
// read limit, binary mode and the opening failures.
#include <gtest/gtest.h>
#include <errno.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "sim.h"
#include "stream.h"

namespace {

class Stream : public ::testing::Test {
protected:
    std::string path;
    void SetUp() override {
        sim::reset();
        char tmpl[] = "/tmp/stream-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path = tmpl;
    }
    void TearDown() override {
        unlink(path.c_str());
        EXPECT_EQ(sim::outstanding(), sim::Outstanding()) << sim::to_string(sim::outstanding());
    }
    // Every piece that fgets hands out with the given limit, joined.
    std::vector<std::string> Pieces(const std::string& content, const char* mode = "r", int limit = 260) {
        std::ofstream(path, std::ios::binary) << content;
        std::vector<std::string> out;
        skplat::FILE* f = skplat::fopen(path.c_str(), mode);
        EXPECT_NE(f, nullptr);
        if (!f) return out;
        EXPECT_EQ(sim::outstanding().files, 1);
        std::vector<char> line((size_t)limit + 1, 'x');
        while (skplat::fgets(line.data(), limit, f)) out.push_back(line.data());
        EXPECT_EQ(skplat::fclose(f), 0);
        return out;
    }
    static std::string Join(const std::vector<std::string>& v) {
        std::string s;
        for (const std::string& p : v) s += p;
        return s;
    }
};

TEST_F(Stream, TextModeTranslation) {
    struct Case {
        std::string raw, text;
    };
    const Case cases[] = {
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\rb\n", "a\rb\n"},          // a lone CR stays
        {"a\r\r\nb", "a\r\nb"},        // the CR before the pair stays
        {"a\r", "a\r"},                // a CR at the end stays
        {"a\n\x1a" "b\n", "a\n"},      // the first Ctrl-Z ends the text
        {"a\r\x1a\n", "a\r"},
        {"\x1a", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Join(Pieces(c.raw)), c.text) << c.raw;
    EXPECT_EQ(Join(Pieces("a\r\nb\x1a" "c", "rb")), std::string("a\r\nb\x1a" "c"));
}

TEST_F(Stream, PairsSplitAcrossBufferFillsAreJoined) {
    // A CR as the last byte of one fill and its LF as the first of the next, at every
    // boundary of a long file, and a lone CR there too.
    for (size_t at : {65535u, 65536u, 65534u, 131071u}) {
        std::string raw(at, 'p');
        for (size_t i = 100; i < at; i += 100) raw[i] = '\n';
        raw += "\r\nq\rr\r\n";
        std::string text = raw.substr(0, at) + "\nq\rr\n";
        EXPECT_EQ(Join(Pieces(raw)), text) << at;
    }
}

TEST_F(Stream, ReadLimitAndLineEnds) {
    std::string long_line(300, 'a');
    std::vector<std::string> pieces = Pieces(long_line + "\nb\nc", "r", 260);
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[0], std::string(259, 'a'));
    EXPECT_EQ(pieces[1], std::string(41, 'a') + "\n");
    EXPECT_EQ(pieces[2], "b\n");
    EXPECT_EQ(pieces[3], "c");
}

TEST_F(Stream, PiecesAtTheLimitAreThoseOfTheTranslatedText) {
    // A CR LF pair is one byte of the line: the piece ends where the translated text's
    // does, whether the pair falls inside the limit, across it or just after it, and a lone
    // CR at the limit stays a byte of its own.
    for (size_t n : {256u, 257u, 258u, 259u, 260u}) {
        for (const char* end : {"\r\n", "\r\r\n", "\rx\n"}) {
            std::string raw = std::string(n, 'a') + end + "b\r\n";
            std::string text;
            for (size_t i = 0; i < raw.size(); ++i)
                if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text += raw[i];
            std::vector<std::string> expected;
            for (size_t at = 0; at < text.size();) {
                size_t nl = text.find('\n', at);
                size_t take = std::min(nl == std::string::npos ? text.size() - at : nl - at + 1, (size_t)259);
                expected.push_back(text.substr(at, take));
                at += take;
            }
            EXPECT_EQ(Pieces(raw), expected) << n << " " << end;
        }
    }
}

TEST_F(Stream, OpeningFailures) {
    errno = 0;
    EXPECT_EQ(skplat::fopen("/nonexistent/dir/file.txt", "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(skplat::fopen("/tmp", "r"), nullptr);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(skplat::fopen(path.c_str(), "w"), nullptr);   // reading only
    EXPECT_EQ(errno, EINVAL);
    sim::fail("fopen", 1, EMFILE);
    EXPECT_EQ(skplat::fopen(path.c_str(), "r"), nullptr);
    EXPECT_EQ(errno, EMFILE);
}

} // namespace
