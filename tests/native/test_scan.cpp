// The byte scans, both forms, against plain loops: every length and alignment around the
// 16- and 64-byte blocks of the SSE2 forms, every delimiter, and bytes 0x80 to 0xFF. Each
// case lies at the end of a block of its own exact size, so that the sanitizer build sees a
// read beyond it; the bytes before it hold what is looked for, so that a read before it
// shows in the result.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "scan.h"
#include "sim.h"

namespace {

const int kModes[] = {SCAN_PORTABLE, SCAN_SSE2};
const char kDelimiters[] = {' ', ',', ';', '\t', '\n', '\f', '\r', '\0'};

// Lengths that meet every edge of the SSE2 forms' blocks, and a few beyond.
std::vector<size_t> Lengths() {
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 80; ++n) lengths.push_back(n);
    for (size_t n : {127, 128, 129, 191, 192, 193, 255, 256, 257, 1000}) lengths.push_back(n);
    return lengths;
}

// n bytes at an address 'align' past a 16-byte boundary, the last of them the last byte of
// the allocation; the 'align' bytes before them hold `before`.
struct Buffer {
    std::unique_ptr<char[]> block;
    char* p;
    Buffer(size_t n, size_t align, char before) : block(new char[align + n]), p(block.get() + align) {
        std::memset(block.get(), before, align);
    }
};

// A filler byte that is neither c nor a delimiter, running through 0x80 to 0xFF and the
// other bytes.
char Filler(size_t i, int avoid) {
    static const unsigned char kBytes[] = {0x80, 'a', 0xFF, 'Z', 0xA0, '\\', 0x8A, 0x9A, 0xBB, ':', 0xAC, 0xBA,
                                           0x8D, 0x89, 0x8C, 0xE0, 0x1B, 0x0B, '.', 0x7F};
    for (size_t k = 0;; ++k) {
        unsigned char b = kBytes[(i + k) % sizeof kBytes];
        if (b != (unsigned char)avoid && std::memchr(kDelimiters, b, sizeof kDelimiters) == nullptr) return (char)b;
    }
}

TEST(Scan, ModeFollowsTheProcessor) {
    sim::reset();
    EXPECT_EQ(ScanMode(), __builtin_cpu_supports("sse2") && getenv("SK_SCAN_PORTABLE") == nullptr ? SCAN_SSE2
                                                                                                    : SCAN_PORTABLE);
    sim::fail_always("ProcessorHasSse2");
    EXPECT_EQ(ScanMode(), SCAN_PORTABLE);
    sim::reset();
}

TEST(Scan, ByteFirstAndLast) {
    for (int c : {(int)'\n', 26, 0x80, 0xFF, (int)'\\'}) {
        for (int mode : kModes) {
            for (size_t n : Lengths()) {
                for (size_t align = 0; align < 16; ++align) {
                    Buffer b(n, align, (char)c);
                    for (size_t i = 0; i < n; ++i) b.p[i] = Filler(i, c);
                    const std::string where = "c " + std::to_string(c) + " mode " + std::to_string(mode) + " n " +
                                              std::to_string(n) + " align " + std::to_string(align);
                    ASSERT_EQ(ScanByte(mode, b.p, n, c), nullptr) << where;
                    ASSERT_EQ(ScanLastByte(mode, b.p, n, c), nullptr) << where;
                    // One c at k, then a second at k + 5 where it fits (the first is found,
                    // and from the end the second).
                    for (size_t k = 0; k < n; ++k) {
                        b.p[k] = (char)c;
                        ASSERT_EQ(ScanByte(mode, b.p, n, c), b.p + k) << where << " k " << k;
                        ASSERT_EQ(ScanLastByte(mode, b.p, n, c), b.p + k) << where << " k " << k;
                        if (k + 5 < n) {
                            b.p[k + 5] = (char)c;
                            ASSERT_EQ(ScanByte(mode, b.p, n, c), b.p + k) << where << " k " << k;
                            ASSERT_EQ(ScanLastByte(mode, b.p, n, c), b.p + k + 5) << where << " k " << k;
                            b.p[k + 5] = Filler(k + 5, c);
                        }
                        b.p[k] = Filler(k, c);
                    }
                }
            }
        }
    }
}

// The first LF or Ctrl-Z, either first, among bytes one bit away from them (0x0B, 0x1B, 0x8A,
// 0x9A), at every place.
TEST(Scan, LineEndAtEveryPlace) {
    for (int mode : kModes) {
        for (size_t n : Lengths()) {
            for (size_t align = 0; align < 16; align += 3) {
                Buffer b(n, align, '\n');
                for (size_t i = 0; i < n; ++i) b.p[i] = Filler(i, 26);
                const std::string where = "mode " + std::to_string(mode) + " n " + std::to_string(n) + " align " +
                                          std::to_string(align);
                ASSERT_EQ(ScanLineEnd(mode, b.p, n), nullptr) << where;
                for (size_t k = 0; k < n; ++k) {
                    b.p[k] = k % 2 ? '\n' : 26;
                    if (k + 3 < n) b.p[k + 3] = k % 2 ? 26 : '\n';
                    ASSERT_EQ(ScanLineEnd(mode, b.p, n), b.p + k) << where << " k " << k;
                    if (k + 3 < n) b.p[k + 3] = Filler(k + 3, 26);
                    b.p[k] = Filler(k, 26);
                }
            }
        }
    }
}

// The token's end as ScanToken gives it.
const char* TokenEnd(const char* p, size_t n) {
    const char* last;
    return ScanToken(p, n, '\\', &last);
}

TEST(Scan, TokenEndAtEveryDelimiter) {
    for (int mode : kModes) {
        for (size_t n : Lengths()) {
            for (size_t align = 0; align < 16; align += 3) {
                Buffer b(n, align, ' ');
                for (size_t i = 0; i < n; ++i) b.p[i] = Filler(i, 0);
                const std::string where =
                    "mode " + std::to_string(mode) + " n " + std::to_string(n) + " align " + std::to_string(align);
                ASSERT_EQ(TokenEnd(b.p, n), b.p + n) << where;
                for (char d : kDelimiters) {
                    for (size_t k = 0; k < n; ++k) {
                        b.p[k] = d;
                        if (k + 3 < n) b.p[k + 3] = ',';
                        ASSERT_EQ(TokenEnd(b.p, n), b.p + k) << where << " delimiter " << (int)d << " k " << k;
                        if (k + 3 < n) b.p[k + 3] = Filler(k + 3, 0);
                        b.p[k] = Filler(k, 0);
                    }
                }
            }
        }
    }
}

TEST(Scan, TokenEndPassesEveryOtherByte) {
    std::string others;
    for (int c = 1; c < 256; ++c)
        if (std::memchr(kDelimiters, c, sizeof kDelimiters) == nullptr) others += (char)c;
    for (int mode : kModes) {
        for (size_t from = 0; from < 16; ++from) {
            std::string s = others.substr(from) + others;
            EXPECT_EQ(TokenEnd(s.data(), s.size()), s.data() + s.size()) << mode << " " << from;
            s += ';';
            EXPECT_EQ(TokenEnd(s.data(), s.size()), s.data() + s.size() - 1) << mode << " " << from;
        }
    }
}

// The token end with the last backslash before it: backslashes before, at and after a
// delimiter at every place.
TEST(Scan, TokenWithItsLastByte) {
    for (int mode : kModes) {
        for (size_t n : Lengths()) {
            for (size_t align = 0; align < 16; align += 5) {
                Buffer b(n, align, '\\');
                for (size_t i = 0; i < n; ++i) b.p[i] = Filler(i, '\\');
                const std::string where =
                    "mode " + std::to_string(mode) + " n " + std::to_string(n) + " align " + std::to_string(align);
                const char* last = b.p;
                ASSERT_EQ(ScanToken(b.p, n, '\\', &last), b.p + n) << where;
                ASSERT_EQ(last, nullptr) << where;
                for (size_t k = 0; k < n; ++k) {
                    // A backslash at k (and another 5 before it, which is not the last), a
                    // delimiter at e (or none), one more backslash after e.
                    if (k >= 5) b.p[k - 5] = '\\';
                    for (size_t e : {k + 1, k + 7, k + 17, n}) {
                        if (e > n) continue;
                        b.p[k] = '\\';
                        if (e < n) b.p[e] = kDelimiters[(k + e) % sizeof kDelimiters];
                        if (e + 1 < n) b.p[e + 1] = '\\';
                        ASSERT_EQ(ScanToken(b.p, n, '\\', &last), b.p + e) << where << " k " << k << " e " << e;
                        ASSERT_EQ(last, b.p + k) << where << " k " << k << " e " << e;
                        // The delimiter first: no backslash before it.
                        if (e < n) {
                            ASSERT_EQ(ScanToken(b.p + e, n - e, '\\', &last), b.p + e) << where;
                            ASSERT_EQ(last, nullptr) << where;
                        }
                        if (e + 1 < n) b.p[e + 1] = Filler(e + 1, '\\');
                        if (e < n) b.p[e] = Filler(e, '\\');
                    }
                    b.p[k] = Filler(k, '\\');
                    if (k >= 5) b.p[k - 5] = Filler(k - 5, '\\');
                }
            }
        }
    }
}

bool IsCandidate(unsigned char c) { return c <= ' ' || c == ',' || c == ';'; }

// A filler byte that is no candidate and no backslash, running through 0x80 to 0xFF and the
// other bytes.
char NameByte(size_t i) {
    static const unsigned char kBytes[] = {0x80, 'a', 0xFF, 'Z', 0xA0, 0x8A, 0x9A, 0xBB, ':', 0xAC, 0xBA, '.', 0x7F, '!'};
    return (char)kBytes[i % sizeof kBytes];
}

// The first candidate with the last backslash before it: each candidate byte at every place,
// a backslash before it, at it and after it.
TEST(Scan, CandidateWithItsLastBackslash) {
    std::vector<unsigned char> candidates;
    for (int c = 0; c < 256; ++c)
        if (IsCandidate((unsigned char)c)) candidates.push_back((unsigned char)c);
    for (int mode : kModes) {
        for (size_t n : Lengths()) {
            for (size_t align = 0; align < 16; align += 5) {
                Buffer b(n, align, ' ');
                for (size_t i = 0; i < n; ++i) b.p[i] = NameByte(i);
                const std::string where =
                    "mode " + std::to_string(mode) + " n " + std::to_string(n) + " align " + std::to_string(align);
                const char* last = b.p;
                ASSERT_EQ(ScanCandidate(mode, b.p, n, &last), b.p + n) << where;
                ASSERT_EQ(last, nullptr) << where;
                for (size_t k = 0; k < n; ++k) {
                    for (size_t e : {k, k + 1, k + 7, k + 17, n}) {
                        if (e > n) continue;
                        const char c = (char)candidates[(k * 7 + e) % candidates.size()];
                        if (e > k) b.p[k] = '\\';
                        if (e < n) b.p[e] = c;
                        if (e + 1 < n) b.p[e + 1] = '\\';
                        ASSERT_EQ(ScanCandidate(mode, b.p, n, &last), b.p + e) << where << " k " << k << " e " << e;
                        ASSERT_EQ(last, e > k ? b.p + k : nullptr) << where << " k " << k << " e " << e;
                        if (e + 1 < n) b.p[e + 1] = NameByte(e + 1);
                        if (e < n) b.p[e] = NameByte(e);
                        b.p[k] = NameByte(k);
                    }
                }
            }
        }
        // Every other byte is passed over.
        std::string others;
        for (int c = 0; c < 256; ++c)
            if (!IsCandidate((unsigned char)c) && c != '\\') others += (char)c;
        Buffer b(others.size(), 0, 0);
        std::memcpy(b.p, others.data(), others.size());
        const char* last = b.p;
        ASSERT_EQ(ScanCandidate(mode, b.p, others.size(), &last), b.p + others.size()) << mode;
        ASSERT_EQ(last, nullptr) << mode;
    }
}

// The lines from `at` on that ScanFilesIn passes over, by the rule in plain terms.
size_t FilesInReference(const std::string& text, size_t at, const std::string& dir) {
    for (;;) {
        if (text.compare(at, dir.size(), dir) != 0 || at + dir.size() >= text.size() || text[at + dir.size()] != '\\')
            return at;
        // A backslash ends the name where no delimiter or NUL has ended the token before it.
        size_t q = at + dir.size() + 1;
        bool cut = false;
        for (; q < text.size() && text[q] != '\n' && text[q] != 26 && (text[q] != '\\' || cut); ++q)
            cut = cut || std::memchr(" ,;\t\f\r", text[q], 7) != nullptr;
        if (q >= text.size() || text[q] != '\n') return at;
        // The piece's characters, CR LF as one: 259 at most.
        if (q + 1 - at - (text[q - 1] == '\r') > 259) return at;
        at = q + 1;
    }
}

// Runs of files of one directory, and after each a line that ends the run: another
// directory, a deeper one, another case, a candidate in the name, a lone CR, a line over the
// limit, the text's end; from every line's start, at every alignment, against the rule.
TEST(Scan, FilesOfOneDirectory) {
    unsigned r = 7;
    auto next = [&r](unsigned n) {
        r = r * 1103515245u + 12345u;
        return (r >> 16) % n;
    };
    for (size_t cbDir : {1u, 2u, 3u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 100u, 250u, 257u, 258u}) {
        std::string dir;
        for (size_t i = 0; i < cbDir; ++i) dir += i % 9 == 4 ? '\\' : NameByte(i + cbDir);
        std::string text;
        std::vector<size_t> starts;
        for (int line = 0; line < 400; ++line) {
            starts.push_back(text.size());
            std::string name;
            for (unsigned k = 0, n = next(4) == 0 ? next(300) : next(30); k < n; ++k) name += NameByte(k + line);
            std::string l = dir + "\\" + name;
            switch (next(12)) {
            case 0: l = dir.substr(0, cbDir - 1) + "\\" + name; break;
            case 1: l = dir + "\\" + name + "\\x"; break;
            case 2: l[next((unsigned)cbDir)] ^= 0x20; break;
            case 3: l.insert(cbDir + 1 + next((unsigned)name.size() + 1), 1, (char)(next(2) ? next(33) : ",;"[next(2)])); break;
            case 4: l += "\r"; break;
            // A path with a space, or another delimiter, before a backslash: the token ends
            // before it; or a control character that is no delimiter there.
            case 5: l += std::string(1, " ,;\t\f\r\0\x01"[next(8)]) + (next(2) ? "x\\y" : "\\"); break;
            default: break;
            }
            text += l + (next(3) == 0 ? "\n" : "\r\n");
        }
        text += dir + "\\last";   // no line end
        starts.push_back(text.size() - cbDir - 5);
        for (int mode : kModes) {
            for (size_t align : {0u, 7u}) {
                Buffer t(text.size(), align, '\\');
                std::memcpy(t.p, text.data(), text.size());
                Buffer d((cbDir + 15) / 16 * 16, 0, 0);
                std::memcpy(d.p, dir.data(), cbDir);
                size_t passing = 0;   // starts of a run that passes over one line or more
                for (size_t at : starts) {
                    const size_t expected = FilesInReference(text, at, dir);
                    passing += expected > at;
                    ASSERT_EQ(ScanFilesIn(mode, t.p + at, t.p + text.size(), d.p, cbDir) - t.p, (long)expected)
                        << "mode " << mode << " dir " << cbDir << " align " << align << " at " << at;
                }
                if (cbDir < 250) {
                    EXPECT_GT(passing, starts.size() / 3) << cbDir;
                }
            }
        }
    }
}

TEST(Scan, Same) {
    for (int mode : kModes) {
        for (size_t n : Lengths()) {
            Buffer a(n, 0, 0), b(n, 3, 0);
            for (size_t i = 0; i < n; ++i) a.p[i] = b.p[i] = Filler(i, 0);
            ASSERT_EQ(ScanSame(mode, a.p, b.p, n), 1) << mode << " " << n;
            for (size_t k = 0; k < n; ++k) {
                b.p[k] ^= 0x20;   // the case of a letter: not the same bytes
                ASSERT_EQ(ScanSame(mode, a.p, b.p, n), 0) << mode << " " << n << " " << k;
                b.p[k] ^= 0x20;
                b.p[k] ^= (char)0x80;
                ASSERT_EQ(ScanSame(mode, a.p, b.p, n), 0) << mode << " " << n << " " << k;
                b.p[k] ^= (char)0x80;
            }
        }
    }
}

TEST(Scan, Length) {
    for (int mode : kModes) {
        for (size_t n : Lengths()) {
            for (size_t align = 0; align < 16; ++align) {
                // The string's bytes, then its terminator as the allocation's last byte.
                Buffer b(n + 1, align, 'x');
                for (size_t i = 0; i < n; ++i) b.p[i] = (char)(0x80 + (i * 7) % 128 + (i % 2 == 0 ? 0 : -0x7F));
                b.p[n] = '\0';
                ASSERT_EQ(ScanLength(mode, b.p), std::strlen(b.p)) << mode << " " << n << " " << align;
                ASSERT_EQ(ScanLength(mode, b.p), n) << mode << " " << n << " " << align;
            }
        }
    }
}

TEST(Scan, TextEndsAtTheFirstNulOrCtrlZWithItsLineEndsCounted) {
    // LFs every few bytes, and a NUL or a Ctrl-Z at each place in turn (or none, the text
    // then ends with the bytes): where the text ends, and the LFs before it.
    for (int mode : kModes) {
        for (size_t n : Lengths()) {
            for (size_t align = 0; align < 16; ++align) {
                Buffer b(n, align, '\0');
                for (size_t i = 0; i < n; ++i) b.p[i] = i % 7 == 3 || i % 11 == 0 ? '\n' : Filler(i, '\n');
                const std::string where = "mode " + std::to_string(mode) + " n " + std::to_string(n) + " align " +
                                          std::to_string(align);
                size_t cLineEnds = 0;
                ASSERT_EQ(ScanTextEnd(mode, b.p, n, &cLineEnds), n) << where;
                ASSERT_EQ(cLineEnds, (size_t)std::count(b.p, b.p + n, '\n')) << where;
                for (char stop : {'\0', (char)26}) {
                    for (size_t k = 0; k < n; ++k) {
                        const char kept = b.p[k];
                        b.p[k] = stop;
                        ASSERT_EQ(ScanTextEnd(mode, b.p, n, &cLineEnds), k) << where << " k " << k;
                        ASSERT_EQ(cLineEnds, (size_t)std::count(b.p, b.p + k, '\n')) << where << " k " << k;
                        b.p[k] = kept;
                    }
                }
            }
        }
    }
}

TEST(Scan, SumsOfWordsAtEveryLengthAndAlignment) {
    // Both forms against the sums word by word, carried on from sums already made, with the
    // high bytes that a signed char would spoil; and over a long run whose sums wrap.
    auto reference = [](unsigned int a, unsigned int b, const unsigned char* p, size_t n) {
        for (size_t i = 0; i < n; i += 4) {
            unsigned int w = 0;
            for (size_t k = 0; k < 4 && i + k < n; ++k) w |= (unsigned int)p[i + k] << (8 * k);
            a += w;
            b += a;
        }
        return std::make_pair(a, b);
    };
    std::vector<size_t> lengths = Lengths();
    lengths.push_back(100000);
    for (int mode : kModes) {
        for (size_t n : lengths) {
            for (size_t align = 0; align < 16; ++align) {
                Buffer b(n, align, 'x');
                for (size_t i = 0; i < n; ++i) b.p[i] = (char)(0xFF - (i * 37) % 251);
                unsigned int sums[2] = {0xFFFFFFF0u + (unsigned int)align, 0x12345678u};
                const auto expected = reference(sums[0], sums[1], (const unsigned char*)b.p, n);
                ScanSumWords(mode, sums, b.p, n);
                ASSERT_EQ(sums[0], expected.first) << mode << " " << n << " " << align;
                ASSERT_EQ(sums[1], expected.second) << mode << " " << n << " " << align;
            }
        }
    }
}

TEST(Scan, LineEndsOfEveryByteAtEveryPlace) {
    // Each of the 256 byte values at each of the 128 places of two pieces, among fillers,
    // at each alignment: a bit for it, at its place, only where it is an LF.
    for (int mode : kModes) {
        for (size_t align = 0; align < 16; ++align) {
            Buffer b(128, align, '\\');
            for (int c = 0; c < 256; ++c) {
                for (size_t i = 0; i < 128; ++i) b.p[i] = Filler(i, '\\');
                for (size_t at = 0; at < 128; ++at) {
                    const char kept = b.p[at];
                    b.p[at] = (char)c;
                    unsigned int lineEnds[4];
                    ScanLineEnds(mode, b.p, 2, lineEnds);
                    for (size_t w = 0; w < 4; ++w) {
                        const unsigned int bit = at / 32 == w ? 1u << (at % 32) : 0;
                        ASSERT_EQ(lineEnds[w], c == '\n' ? bit : 0u) << mode << " " << c << " " << at;
                    }
                    b.p[at] = kept;
                }
            }
        }
    }
}

} // namespace
