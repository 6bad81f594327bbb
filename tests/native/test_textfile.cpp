// The library's text files on the development platform: the pieces and the lines of a read
// against the plain text-mode rule, across block ends, the pieces of fgets at the read limit, and the text put
// for writing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <cstddef>
#include <cstring>

#include "sim.h"
#include "scan.h"
#include "textfile.h"
#include "textread.h"

namespace {

// The run-time's text mode on a whole file: cut at the first Ctrl-Z, CR LF as LF.
std::string TextMode(const std::string& raw) {
    std::string text;
    for (size_t i = 0; i < raw.size() && raw[i] != '\x1a'; ++i)
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text += raw[i];
    return text;
}

// The pieces of fgets(s, 260, fp) over a text: at most 259 bytes, ending after an LF.
std::vector<std::string> Pieces(const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        size_t take = std::min(nl == std::string::npos ? text.size() - at : nl - at + 1, (size_t)259);
        out.push_back(text.substr(at, take));
        at += take;
    }
    return out;
}

// The lines of a text as a whole-file read cuts them: the text ends at its first NUL; each LF
// ends a line, and what follows the last one is a line too (maybe empty).
std::vector<std::string> Split(std::string text) {
    text = text.substr(0, text.find('\0'));
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1) out.push_back(text.substr(at, lf - at));
    out.push_back(text.substr(at));
    return out;
}

// The lines of a whole-file read that are not empty, as TextLines finds them, with the text
// left as it was.
std::vector<std::string> FoundLines(std::string raw) {
    const int mode = ScanMode();
    size_t cLineEnds;
    raw.resize(ScanTextEnd(mode, raw.data(), raw.size(), &cLineEnds));
    const std::string text = raw;
    EXPECT_EQ(cLineEnds, (size_t)std::count(text.begin(), text.end(), '\n'));
    raw.append(64, '\n');   // 64 bytes to read beyond the text, which end no line of it
    struct Cut {
        const char* text;
        size_t cb;
        std::vector<std::string> lines;
    } cut = {raw.data(), text.size(), {}};
    TextLines(mode, raw.data(), text.size(), [](void* p, size_t iFrom, size_t cbLine) {
        Cut* c = static_cast<Cut*>(p);
        const char end = iFrom + cbLine < c->cb ? c->text[iFrom + cbLine] : '\0';
        EXPECT_TRUE(end == '\n' || end == '\r' || end == '\0') << "a line ends at a line end";
        c->lines.push_back(std::string(c->text + iFrom, cbLine));
    }, &cut);
    EXPECT_TRUE(raw.substr(0, text.size()) == text) << "the text as it was";
    return cut.lines;
}

// The lines of Split that are not empty.
std::vector<std::string> NonEmpty(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (!l.empty()) out.push_back(l);
    return out;
}

class TextFile : public ::testing::Test {
protected:
    std::string path;
    void SetUp() override {
        sim::reset();
        sim::set_logging(false);
        char tmpl[] = "/tmp/textfile-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path = tmpl;
    }
    void TearDown() override {
        unlink(path.c_str());
        EXPECT_EQ(sim::outstanding(), sim::Outstanding()) << sim::to_string(sim::outstanding());
    }
};

// The reader's pieces are compared with a marker fill after the terminator, so that a NUL
// byte inside a piece is told from its end.
std::vector<std::string> ReadMarked(const std::string& path, const std::string& raw, std::vector<size_t>* lens) {
    std::ofstream(path, std::ios::binary) << raw;
    std::vector<std::string> out;
    TextPath name = {path.c_str(), nullptr};
    static TextReader reader;
    if (TextOpenRead(&reader, &name) != 0) return out;
    char line[262];
    for (;;) {
        memset(line, '\x7f', sizeof line);
        if (!TextReadLine(&reader, line, 260)) break;
        size_t n = 261;
        while (n > 0 && line[n] == '\x7f') --n;   // the terminator
        out.push_back(std::string(line, n));
        if (lens) lens->push_back(n);
    }
    TextCloseRead(&reader);
    return out;
}

// Texts that meet the reader's edges: CR LF, a lone CR and Ctrl-Z at the read limit and
// at a block's end, NUL bytes, leading delimiters, and lines of every length up to beyond
// the limit with backslashes and delimiters at every place of the classes' words.
std::vector<std::string> ReaderCases() {
    std::vector<std::string> cases = {
        "a\r\nb\r\n", "a\rb\n", "a\r\r\nb", "a\r", "\r", "\r\n", "a\n\x1a" "b\n", "a\r\x1a\n", "\x1a", "",
        std::string("a\0b\r\n\0\n", 7), "no final line end",
        " \t;C:\\a\\b\r\n", std::string(" \0x\\y\n", 6), ";\n", "\r\r\n", ",,\\a b\\c\n", "\\\\srv\\x\\\\y\n",
    };
    // Pieces of 258 to 261 characters, with CR LF, CR CR LF and a lone CR at the limit.
    for (size_t n : {257u, 258u, 259u, 260u, 261u})
        for (const char* end : {"\r\n", "\r\r\n", "\rx\n", "\x1a"}) cases.push_back(std::string(n, 'a') + end + "b\r\n");
    // A CR as the last byte of a block, its LF the first of the next; a lone CR there; a
    // Ctrl-Z there; and NUL bytes across it.
    for (size_t at : {TEXT_READ_BLOCK - 1, TEXT_READ_BLOCK, TEXT_READ_BLOCK - 2, 2 * TEXT_READ_BLOCK - 1}) {
        std::string body(at, 'p');
        for (size_t i = 100; i < at; i += 100) body[i] = '\n';
        for (size_t i = 37; i < at; i += 100) body[i] = '\\';
        body[at - 50] = '\0';
        for (const char* tail : {"\r\nq\rr\r\n", "\rq\n", "\r\x1a", "\r", "\r\r\n"}) cases.push_back(body + tail);
    }
    std::string mixed;
    unsigned r = 1;
    for (size_t n = 0; n < 600; ++n) {
        std::string line;
        for (size_t k = 0; k < n % 270; ++k) {
            r = r * 1103515245u + 12345u;
            const unsigned pick = (r >> 16) % 64;
            line += pick < 6 ? '\\' : pick == 6 ? ' ' : pick == 7 ? '\t' : pick == 8 ? '\x01' : pick == 9 ? '\r'
                                                                                                  : (char)('a' + pick % 26);
        }
        mixed += line + (n % 3 == 0 ? "\r\n" : "\n");
    }
    cases.push_back(mixed);
    return cases;
}

TEST_F(TextFile, ReadsThePiecesOfTheTextModeText) {
    for (const std::string& raw : ReaderCases()) {
        SCOPED_TRACE(raw.size() < 40 ? raw : "size " + std::to_string(raw.size()));
        EXPECT_EQ(ReadMarked(path, raw, nullptr), Pieces(TextMode(raw)));
        EXPECT_EQ(FoundLines(raw), NonEmpty(Split(TextMode(raw))));
    }
}

// A piece's first token, past its leading delimiters, and the place of its last backslash
// in it (-1 for none).
typedef std::pair<std::string, long> Token;

Token TokenOf(std::string piece) {
    piece = piece.substr(0, piece.find('\0'));
    const char* delimiters = " ,;\t\n\f\r";
    size_t from = piece.find_first_not_of(delimiters);
    if (from == std::string::npos) return Token("", -1);
    std::string token = piece.substr(from, piece.find_first_of(delimiters, from) - from);
    size_t last = token.rfind('\\');
    return Token(token, last == std::string::npos ? -1 : (long)last);
}

TEST_F(TextFile, FindsTheTokenOfEachPiece) {
    // The lines found whole in the block by one scan and the others alike, as the path lists'
    // counter takes them.
    for (const std::string& raw : ReaderCases()) {
        SCOPED_TRACE(raw.size() < 40 ? raw : "size " + std::to_string(raw.size()));
        std::ofstream(path, std::ios::binary) << raw;
        std::vector<Token> expected, got;
        // Pieces that end with their LF whose first byte up to the space, comma or semicolon is
        // their LF or a delimiter after the first byte: each is found in the block, but where
        // the block's end cuts it.
        size_t plain = 0;
        const std::string delimiters(" ,;\t\n\f\r\0", 8);
        for (const std::string& piece : Pieces(TextMode(raw))) {
            expected.push_back(TokenOf(piece));
            size_t first = 0;
            while (first < piece.size() && (unsigned char)piece[first] > ' ' && piece[first] != ',' &&
                   piece[first] != ';')
                ++first;
            plain += first > 0 && first < piece.size() && piece.back() == '\n' &&
                     delimiters.find(piece[first]) != std::string::npos;
        }
        TextPath name = {path.c_str(), nullptr};
        static TextReader reader;
        ASSERT_EQ(TextOpenRead(&reader, &name), 0);
        char s[261];
        TextToken t;
        size_t fromBlock = 0;
        for (;;) {
            if (TextNextToken(&reader, &t)) {
                ++fromBlock;
            } else if (!TextReadToken(&reader, s, &t)) {
                break;
            }
            got.push_back(Token(std::string(t.pToken, t.pTokenEnd), t.pLast ? (long)(t.pLast - t.pToken) : -1));
        }
        TextCloseRead(&reader);
        EXPECT_EQ(got, expected);
        if (raw.size() > 10000) {
            EXPECT_GT(fromBlock, plain * 9 / 10);
        }
    }
}

TEST_F(TextFile, AFailedReadEndsTheText) {
    std::string raw(TEXT_READ_BLOCK + 4464, 'a');
    for (size_t i = 50; i < raw.size(); i += 50) raw[i] = '\n';
    std::ofstream(path, std::ios::binary) << raw;
    TextPath name = {path.c_str(), nullptr};
    static TextReader reader;
    ASSERT_EQ(TextOpenRead(&reader, &name), 0);
    sim::fail("_read", 2);
    char line[261];
    size_t pieces = 0;
    while (TextReadLine(&reader, line, 260)) ++pieces;
    EXPECT_EQ(pieces, (size_t)TEXT_READ_BLOCK / 50);   // the first block's whole lines; the cut one is lost
    EXPECT_EQ(TextReadLine(&reader, line, 260), nullptr);
    TextCloseRead(&reader);
    const std::string missing = path + ".none";
    TextPath none = {missing.c_str(), nullptr};
    EXPECT_EQ(TextOpenRead(&reader, &none), -1);
}

TEST_F(TextFile, PutsEachLfAsCrLf) {
    std::string longRun(200000, 'r');
    longRun[70000] = '\n';
    const std::vector<std::string> lines = {"a", "", "m\nb", "x\r", "\r\n", "\n\n", longRun};
    for (const std::string& l : lines) {
        std::string expected;
        for (char ch : l) expected += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        expected += "\r\n";
        std::string out(expected.size() + 8, '#');
        char* end = TextPutLine(ScanMode(), &out[0], l.data(), l.size());
        EXPECT_EQ(end - &out[0], (long)expected.size());
        EXPECT_TRUE(out.substr(0, expected.size()) == expected);
        EXPECT_EQ(out.substr(expected.size()), std::string(8, '#'));   // nothing beyond
        EXPECT_EQ(TextSize(ScanMode(), l.data(), l.size()) + 2, expected.size());
    }
}

} // namespace
