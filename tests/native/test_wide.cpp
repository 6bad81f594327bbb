// The development platform's wide calls: code page 1252 and UTF-8 conversions, and the file
// calls that take wide names, on UTF-8 names of the real file system.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define SKPLAT_IMPLEMENTATION
#include "platform.h"
#include "sim.h"
#include "sim_lowio.h"
#include "files.h"
#include "sim_wide.h"

namespace {

using skplat::BOOL;

// Wide buffers are filled with this value before a call, so a slot the call never wrote can be
// told from one that it did.
const wchar_t kGuard = (wchar_t)0xA5A5;

// Every byte of 1252 from 0x80 to 0x9F, with its character.
const uint32_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                            0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                            0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

class Wide : public ::testing::Test {
protected:
    // ConversionsCountAndFailOnDemand compares the total of calls and the first entry of the log,
    // which holds only if nothing is carried over from an earlier test.
    void SetUp() override { sim::reset(); }
    void TearDown() override {
        // Compared with a default Outstanding, so a test that leaves something open fails here
        // even when its own checks passed.
        EXPECT_EQ(sim::outstanding(), sim::Outstanding()) << sim::to_string(sim::outstanding());
    }
};

// A narrow conversion into a buffer with guard bytes behind cb; the result, the text, and
// whether a default character was used.
struct Narrow {
    int rc;
    std::string text;
    BOOL used;
    bool guard;
};
// Passes the length of w rather than -1, so no NUL is converted and rc counts the text alone:
// L"abcd" gives 4, not 5. cb is the room the call is told of; the 8 bytes behind it belong to the
// guard.
Narrow ToAnsi(const std::wstring& w, unsigned long flags, int cb = 64) {
    std::vector<char> out((size_t)cb + 8, '\x5A');
    Narrow n;
    // Neither TRUE nor FALSE, so a call that leaves the report unwritten fails the comparison with
    // either.
    n.used = 7;
    n.rc = skplat::WideCharToMultiByte(CP_ACP, flags, w.c_str(), (int)w.size(), out.data(), cb, nullptr, &n.used);
    // A refused call returns 0 and leaves text empty, whatever it had already put in the buffer.
    n.text.assign(out.data(), n.rc > 0 ? (size_t)n.rc : 0);
    n.guard = true;
    // Starts at cb because the bytes before it may be filled even by a call that is refused.
    for (size_t i = (size_t)cb; i < out.size(); ++i) n.guard = n.guard && out[i] == '\x5A';
    return n;
}

TEST_F(Wide, CodePage1252BothWaysOverEveryByte) {
    EXPECT_EQ(skplat::GetACP(), 1252u);
    std::string all;
    // Starts at 1: a zero byte would end the input, whose length is given as -1.
    for (int b = 1; b < 256; ++b) all += (char)b;
    std::vector<wchar_t> w(all.size() + 1, kGuard);
    // With -1 the terminator is converted and counted too: 255 bytes and the NUL make 256, the
    // exact size of w.
    ASSERT_EQ(skplat::MultiByteToWideChar(CP_ACP, 0, all.c_str(), -1, w.data(), (int)w.size()), 256);
    for (int b = 1; b < 256; ++b) {
        // Outside 0x80 to 0x9F a byte is its own character, so 0xE9 is U+00E9; inside, the table
        // decides, so 0x80 takes kHigh[0], U+20AC.
        uint32_t expected = b >= 0x80 && b <= 0x9F ? kHigh[b - 0x80] : (uint32_t)b;
        EXPECT_EQ((uint32_t)w[b - 1], expected) << std::hex << b;
    }
    EXPECT_EQ(w[255], 0);
    // Back without best fit and without a default character: the same bytes.
    Narrow back = ToAnsi(std::wstring(w.data(), 255), WC_NO_BEST_FIT_CHARS, 255);
    // The room was exactly 255 bytes, so this also shows that an exact fit is accepted and that no
    // NUL is added to it.
    EXPECT_EQ(back.rc, 255);
    EXPECT_EQ(back.text, all);
    EXPECT_FALSE(back.used);
    EXPECT_TRUE(back.guard);
}

// What the code page cannot hold: its best fit by default, the default character with the
// report under WC_NO_BEST_FIT_CHARS.
TEST_F(Wide, CharactersOutsideTheCodePage) {
    struct Case {
        const wchar_t* text;
        unsigned long flags;
        // Literals such as "L\xF3" "dz" are split because a hex escape runs on over every hex
        // digit that follows, and d is one.
        const char* ansi;
        // Set only when the default character was put in. A best fit is not reported: the third
        // row turns two letters into plain L and z and still expects false.
        bool used;
    } cases[] = {
        {L"\u03A9\u0416\u6F22.txt", 0, "O??.txt", true},
        {L"\u03A9\u0416\u6F22.txt", WC_NO_BEST_FIT_CHARS, "???.txt", true},
        {L"\u0141\u00F3d\u017A", 0, "L\xF3" "dz", false},
        {L"\u0141\u00F3d\u017A", WC_NO_BEST_FIT_CHARS, "?\xF3" "d?", true},
        {L"\uFF21\u20AC", 0, "A\x80", false},
        {L"caf\u00E9 \u20AC?", WC_NO_BEST_FIT_CHARS, "caf\xE9 \x80?", false},
        {L"\U0001F600", WC_NO_BEST_FIT_CHARS, "?", true},
        {L"\xD800x", 0, "?x", true},   // a lone surrogate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ansi << " flags " << c.flags);
        Narrow n = ToAnsi(c.text, c.flags);
        EXPECT_EQ(n.text, c.ansi);
        // strlen is comparable with rc because ToAnsi converts no terminator.
        EXPECT_EQ(n.rc, (int)strlen(c.ansi));
        EXPECT_EQ(n.used, c.used ? TRUE : FALSE);
    }
    // The caller's default character.
    char out[8];
    // Length -1 brings the NUL along, so "#" and its terminator make 2. The last argument is null:
    // the report may be left out.
    EXPECT_EQ(skplat::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, L"\u0416", -1, out, sizeof out, "#", nullptr),
              2);
    EXPECT_STREQ(out, "#");
}

TEST_F(Wide, SizesAndRefusals) {
    // Size 0 asks for the length; a buffer one short is filled as far as it goes and refused.
    EXPECT_EQ(skplat::MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
    wchar_t w[6] = {kGuard, kGuard, kGuard, kGuard, kGuard, kGuard};
    // Four characters, the NUL among them, into three slots. The guard in w[3] then shows that the
    // refused call stopped at the room it was given.
    EXPECT_EQ(skplat::MultiByteToWideChar(CP_ACP, 0, "abc", -1, w, 3), 0);
    EXPECT_EQ(skplat::GetLastError(), (skplat::DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(w[3], kGuard);
    // With an explicit length of 3 there is no terminator to store, so the same three slots are
    // now enough.
    EXPECT_EQ(skplat::MultiByteToWideChar(CP_ACP, 0, "abc", 3, w, 3), 3);   // no NUL asked for
    EXPECT_EQ(w[3], kGuard);
    Narrow shortOne = ToAnsi(L"abcd", 0, 3);
    EXPECT_EQ(shortOne.rc, 0);
    EXPECT_TRUE(shortOne.guard);
    EXPECT_EQ(skplat::WideCharToMultiByte(CP_ACP, 0, L"abcd", -1, nullptr, 0, nullptr, nullptr), 5);

    struct Bad {
        const char* what;
        // The lambdas capture nothing, which lets them convert to this plain function pointer; the
        // buffer therefore comes in as an argument. The calls with a null output and size 0 would
        // be length queries, so only the flag or the default character can be what refuses them.
        // "null output" gives size 4 and so is no query.
        int (*call)(wchar_t* w);
        unsigned long error;
    } bad[] = {
        {"null input", [](wchar_t* w) { return skplat::MultiByteToWideChar(CP_ACP, 0, nullptr, -1, w, 6); },
         ERROR_INVALID_PARAMETER},
        {"empty input", [](wchar_t* w) { return skplat::MultiByteToWideChar(CP_ACP, 0, "a", 0, w, 6); },
         ERROR_INVALID_PARAMETER},
        {"other code page", [](wchar_t* w) { return skplat::MultiByteToWideChar(1251, 0, "a", -1, w, 6); },
         ERROR_INVALID_PARAMETER},
        {"UTF-8 flag", [](wchar_t* w) { return skplat::MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", -1, w, 6); },
         ERROR_INVALID_FLAGS},
        {"narrow flag", [](wchar_t*) { return skplat::WideCharToMultiByte(CP_ACP, 1, L"a", -1, nullptr, 0, nullptr, nullptr); },
         ERROR_INVALID_FLAGS},
        {"UTF-8 default", [](wchar_t*) { return skplat::WideCharToMultiByte(CP_UTF8, 0, L"a", -1, nullptr, 0, "?", nullptr); },
         ERROR_INVALID_PARAMETER},
        {"null output", [](wchar_t*) { return skplat::WideCharToMultiByte(CP_ACP, 0, L"a", -1, nullptr, 4, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        // Cleared before each call, so that the code left by the case before cannot pass for this
        // one's.
        skplat::SetLastError(0);
        EXPECT_EQ(b.call(w), 0);
        EXPECT_EQ(skplat::GetLastError(), (skplat::DWORD)b.error);
    }
}

TEST_F(Wide, Utf8BothWays) {
    const char utf8[] = "\xCE\xA9\xD0\x96\xE6\xBC\xA2 \xF0\x9F\x98\x80";   // ΩЖ漢 and U+1F600
    wchar_t w[16];
    // The input has 2, 2, 3, 1 and 4 bytes for five characters, and the NUL makes 6. U+1F600 takes
    // a single wchar_t here, not a surrogate pair.
    ASSERT_EQ(skplat::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w, 16), 6);
    EXPECT_EQ(std::wstring(w), std::wstring(L"\u03A9\u0416\u6F22 \U0001F600"));
    char back[32];
    // sizeof counts the literal's NUL, as the conversion does with length -1: 12 bytes of text and
    // 1.
    ASSERT_EQ(skplat::WideCharToMultiByte(CP_UTF8, 0, w, -1, back, sizeof back, nullptr, nullptr), (int)sizeof utf8);
    EXPECT_STREQ(back, utf8);
    // Bytes that are no UTF-8: U+FFFD, or refused.
    EXPECT_EQ(skplat::MultiByteToWideChar(CP_UTF8, 0, "a\xC0\xAFz", -1, w, 16), 5);
    EXPECT_EQ(std::wstring(w), std::wstring(L"a\uFFFD\uFFFDz"));
    EXPECT_EQ(skplat::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFFz", -1, w, 16), 0);
    EXPECT_EQ(skplat::GetLastError(), (skplat::DWORD)ERROR_NO_UNICODE_TRANSLATION);
}

TEST_F(Wide, ConversionsCountAndFailOnDemand) {
    wchar_t w[4];
    // The first call is to succeed and the second to fail with this error; the line below gives no
    // number, and the first WideCharToMultiByte fails.
    sim::fail("MultiByteToWideChar", 2, ERROR_NOT_ENOUGH_MEMORY);
    sim::fail("WideCharToMultiByte");
    EXPECT_EQ(skplat::MultiByteToWideChar(CP_ACP, 0, "a", -1, w, 4), 2);
    EXPECT_EQ(skplat::MultiByteToWideChar(CP_ACP, 0, "a", -1, w, 4), 0);
    EXPECT_EQ(skplat::GetLastError(), (skplat::DWORD)ERROR_NOT_ENOUGH_MEMORY);
    char a[4];
    EXPECT_EQ(skplat::WideCharToMultiByte(CP_ACP, 0, L"a", -1, a, 4, nullptr, nullptr), 0);
    // Calls that were made to fail are counted and logged like the others: two one way and one the
    // other.
    EXPECT_EQ(sim::calls(), 3);
    // An entry holds the call's name, then code page, flags, input length and room; a pointer
    // given as null shows as "-" in the last entry.
    EXPECT_EQ(sim::log().front(), std::string("MultiByteToWideChar 0 0 -1 4"));
    EXPECT_EQ(sim::log().back(), std::string("WideCharToMultiByte 0 0 -1 4 - -"));
}

// ---- wide file names ------------------------------------------------------------------------

class WideFiles : public Wide {
protected:
    // The order of these three members matters, since each initializer reads the member before it.
    TempDir tmp{"sk-wide"};
    std::string dir = tmp.path;
    // Widens byte by byte, which gives the right name only while the folder's path is plain ASCII.
    std::wstring wdir = std::wstring(dir.begin(), dir.end());
    void SetUp() override {
        // Comes first because with an empty dir the names built as dir + "/" + name would lie in
        // the root of the file system.
        ASSERT_FALSE(dir.empty());
        Wide::SetUp();
    }
    // A missing file reads as "(none)" and an empty one as "", so the tests can tell a file that
    // was deleted from one that was cut to nothing.
    std::string Read(const std::string& utf8Name) { return Slurp(dir + "/" + utf8Name).value_or("(none)"); }
};

// The same name twice, as UTF-8 bytes and as wide characters: a file made through one form is
// looked for through the other.
const char kName[] = "\xCE\xA9\xD0\x96\xE6\xBC\xA2.txt";   // ΩЖ漢.txt
const wchar_t kWName[] = L"\u03A9\u0416\u6F22.txt";

TEST_F(WideFiles, NamesOutsideTheCodePageReachTheirUtf8Files) {
    std::wstring path = wdir + L"/" + kWName;
    // _O_EXCL makes the open succeed only if it creates the file, and _O_BINARY keeps "\r\n" from
    // being translated on its way out.
    int fd = skplat::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(skplat::_write(fd, "x\r\n", 3), 3);
    ASSERT_EQ(skplat::_close(fd), 0);
    EXPECT_EQ(Read(kName), "x\r\n");

    // One call in the log, under its wide name.
    EXPECT_EQ(sim::calls_named({"_wopen", "_open"}), (std::vector<std::string>{"_wopen"}));
}

TEST_F(WideFiles, UnnameableAndInjectedFailures) {
    // A low surrogate with no high one before it has no UTF-8 form, so there is no file name to
    // open.
    const wchar_t lone[] = {L'a', (wchar_t)0xDC00, 0};
    EXPECT_EQ(skplat::_wopen(lone, _O_RDONLY | _O_BINARY), -1);
    EXPECT_EQ(errno, EINVAL);

    std::wstring path = wdir + L"/" + kWName;
    // Made with the host's own calls. A failed open would hand -1 to close, which fails too, so
    // the one assertion covers both.
    ASSERT_EQ(close(open((dir + "/" + kName).c_str(), O_CREAT | O_WRONLY, 0644)), 0);
    // The file exists, so ENOENT can come only from the injected failure.
    sim::fail("_wopen", 1, ENOENT);
    EXPECT_EQ(skplat::_wopen(path.c_str(), _O_RDONLY | _O_BINARY), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(Read(kName), "");   // still there

    // The open hook sees the UTF-8 name.
    std::string seen;
    sim::before_open(1, [&](const std::string& p) { seen = p; });
    int fd = skplat::_wopen(path.c_str(), _O_RDONLY | _O_BINARY);
    ASSERT_GE(fd, 0);
    skplat::_close(fd);
    EXPECT_EQ(seen, dir + "/" + kName);
}

// The handle calls of CreateFileW: each disposition on a file that is there and one that is
// not, with the errors the system gives.
TEST_F(WideFiles, CreateFileDispositions) {
    using namespace skplat;
    std::wstring there = wdir + L"/" + kWName, missing = wdir + L"/missing.txt";
    struct Case {
        DWORD disposition;
        bool exists;
        bool opens;
        // Checked after successes as well: CREATE_ALWAYS and OPEN_ALWAYS open an existing file and
        // still leave ERROR_ALREADY_EXISTS, so only the handle tells whether the call failed. The
        // second case expects ERROR_SUCCESS right after the first left ERROR_FILE_EXISTS, so the
        // call has to reset the code itself.
        DWORD error;
        std::string after;   // the file's bytes after the handle is closed
    } cases[] = {
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "(none)"},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.disposition) + (c.exists ? " there" : " missing"));
        // Clears what the case before left; it does no harm when there is nothing to remove.
        std::remove((dir + "/" + kName).c_str());
        if (c.exists) {
            std::FILE* f = std::fopen((dir + "/" + kName).c_str(), "wb");
            std::fputs("old", f);
            std::fclose(f);
        }
        // Write access is asked for in every case because TRUNCATE_EXISTING requires it.
        HANDLE h = CreateFileW(there.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        // Read before CloseHandle, which may set an error code of its own.
        EXPECT_EQ(GetLastError(), c.error);
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h));
        }
        EXPECT_EQ(Read(kName), c.after);
    }
    EXPECT_EQ(CreateFileW(missing.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    // Here the folder is missing, not just the file, and the error differs accordingly even though
    // CREATE_ALWAYS would make the file.
    std::wstring noFolder = wdir + L"/no/x.txt";
    EXPECT_EQ(CreateFileW(noFolder.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    // A folder is there but cannot be opened as a file this way, so the error is not one of the
    // "not found" codes.
    EXPECT_EQ(CreateFileW(wdir.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

// Reading, writing, the end of the file and its flush through a handle, on a disk that fills.
TEST_F(WideFiles, HandleReadsWritesAndTheDisksRoom) {
    using namespace skplat;
    std::wstring path = wdir + L"/" + kWName;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "abcdef", 6, &n, nullptr));
    EXPECT_EQ(n, 6u);
    // Room for two more bytes: of "ghij" only "gh" goes in. The call returns FALSE and n still
    // reports the 2 bytes, making the file 8 bytes long.
    sim::set_disk_room(2);
    EXPECT_FALSE(WriteFile(h, "ghij", 4, &n, nullptr));   // what fits is written
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_DISK_FULL);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(Read(kName), "abcdefgh");
    // Cut at the place, the room given back; the file made longer takes it again.
    sim::set_disk_room(0);
    // A second handle to the same file with a position of its own, starting at 0 while h stands at
    // 8.
    HANDLE r = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    char buf[16];
    EXPECT_TRUE(ReadFile(r, buf, 3, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "abc");
    // The read left the position at 3, so bytes 3 to 7 are cut and 5 bytes of room come back.
    // "xyz12" uses up exactly those, and the next single byte is refused.
    EXPECT_TRUE(SetEndOfFile(r));
    EXPECT_EQ(Read(kName), "abc");
    EXPECT_TRUE(WriteFile(r, "xyz12", 5, &n, nullptr));
    EXPECT_FALSE(WriteFile(r, "3", 1, &n, nullptr));
    EXPECT_TRUE(FlushFileBuffers(r));
    // At the end of the file a read succeeds with 0 bytes; callers must look at n, not at the
    // result.
    EXPECT_TRUE(ReadFile(r, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 0u);   // the end
    EXPECT_TRUE(CloseHandle(r));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(Read(kName), "abcxyz12");
}

TEST_F(WideFiles, MovesDeletesAndTheTemporaryFolder) {
    using namespace skplat;
    std::wstring a = wdir + L"/a", b = wdir + L"/" + kWName;
    std::FILE* f = std::fopen((dir + "/a").c_str(), "wb");
    std::fputs("A", f);
    std::fclose(f);
    f = std::fopen((dir + "/" + kName).c_str(), "wb");
    std::fputs("B", f);
    std::fclose(f);
    // Without MOVEFILE_REPLACE_EXISTING an existing target refuses the move.
    EXPECT_FALSE(MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(Read(kName), "A");
    EXPECT_EQ(Read("a"), "(none)");
    EXPECT_FALSE(DeleteFileW(a.c_str()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(DeleteFileW(wdir.c_str()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_TRUE(DeleteFileW(b.c_str()));
    EXPECT_EQ(Read(kName), "(none)");

    sim::set_temp_path(dir);
    // The folder was set without a trailing separator, and the call is expected to add it.
    std::wstring want = wdir + L"/";
    wchar_t buf[512];
    // Too small a buffer returns the size needed with the NUL, while success returns the length
    // without it. A result below the size passed in therefore means success.
    EXPECT_EQ(GetTempPathW((DWORD)want.size(), buf), (DWORD)want.size() + 1);   // no room for the NUL
    EXPECT_EQ(GetTempPathW(512, buf), (DWORD)want.size());
    EXPECT_EQ(std::wstring(buf), want);
    sim::fail("GetTempPathW");
    EXPECT_EQ(GetTempPathW(512, buf), 0u);
}

} // namespace
