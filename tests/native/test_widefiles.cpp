// CountDirW and mergefilesW: files named outside the ANSI code page, the list's strings
// converted exactly (or -7 with the file untouched), and the merge's fault sweep.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "files.h"
#include "setupkit.h"
#include "sim.h"
#include "sweep.h"
#include "widetext.h"

namespace {

const wchar_t kName[] = L"\u03A9\u0416\u6F22.txt";   // ΩЖ漢.txt

class WideForms : public ::testing::Test {
protected:
    TempDir tmp{"sk-wideforms"};
    std::string dir = tmp.path;
    // Only the folder part is widened byte by byte, so it must be ASCII; kName is wide already.
    std::wstring file = std::wstring(dir.begin(), dir.end()) + L"/" + kName;
    // The name the host's own file calls use; the functions under test get the wide one.
    std::string utf8File = Utf8(file);
    void SetUp() override {
        ASSERT_FALSE(dir.empty());
        sim::reset();
    }
    void TearDown() override {
        EXPECT_EQ(sim::outstanding(), sim::Outstanding()) << sim::to_string(sim::outstanding());
    }
    // The member hides the helper of the same name, hence the :: in the call.
    void Put(const std::string& bytes) { EXPECT_TRUE(::Put(utf8File, bytes)); }
    std::string Get() { return Slurp(utf8File).value_or(""); }
};

// The caller's wide list.
struct ListW {
    std::vector<std::wstring> text;
    std::vector<strAryW> nodes;
    lstHeadW head{};
    explicit ListW(const std::vector<std::wstring>& strings) : text(strings), nodes(strings.size()) {
        for (size_t i = 0; i < nodes.size(); ++i) {
            nodes[i].string = &text[i][0];
            nodes[i].ptr = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
        }
        head.count = (int)strings.size();
        head.strListPtr = nodes.empty() ? nullptr : &nodes[0];
    }
};

TEST_F(WideForms, CountDirWOpensTheWideName) {
    Put("C:\\dev\\lib\\io.dll\r\nC:\\DEV\\doc\\x\r\n");
    // The first line names C:, C:\dev and C:\dev\lib. The second adds only C:\DEV\doc, since
    // C:\DEV is C:\dev with case folded: 4 in all.
    EXPECT_EQ(CountDirW(file.c_str()), 4);
    EXPECT_EQ(CountDirW((file + L"x").c_str()), -1);
    EXPECT_EQ(CountDirW(nullptr), -1);
}

TEST_F(WideForms, MergefilesWConvertsExactlyOrTouchesNothing) {
    struct Case {
        const char* name;
        // Two of the refused lists begin with L"c", which does convert; its absence afterwards
        // shows that nothing is written before the whole list has passed.
        std::vector<std::wstring> list;
        int result;
        std::string after;
    } cases[] = {
        {"in the code page", {L"\u00e9t\u00e9", L"\u20ac", L"c"}, 0, "a\r\nb\r\nc\r\n\x80\r\n\xe9t\xe9\r\n"},
        {"Omega: no character of its own", {L"c", L"\u03A9"}, -7, "b\r\na\r\n"},
        {"A with macron: only a look-alike", {L"\u0100"}, -7, "b\r\na\r\n"},
        {"a lone surrogate", {L"x\xDC00"}, -7, "b\r\na\r\n"},
        {"a Ctrl-Z, which would end the text", {L"c", L"x\x1a"}, -7, "b\r\na\r\n"},
        {"none", {}, 0, "a\r\nb\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        // Out of order on purpose: a merge sorts the lines, as the "none" case shows, so any
        // rewrite would be visible.
        Put("b\r\na\r\n");
        ListW list(c.list);
        EXPECT_EQ(mergefilesW(&list.head, &file[0]), c.result);
        EXPECT_EQ(Get(), c.after);
        EXPECT_EQ(sim::outstanding(), sim::Outstanding()) << sim::to_string(sim::outstanding());
    }
    // A null string in the chain is passed over, as the narrow form does; count stops the walk.
    sim::reset();
    Put("b\r\na\r\n");
    ListW list({L"d", L"x", L"c", L"\u03A9"});
    list.nodes[1].string = nullptr;
    // The null node counts as one of the three, so the walk ends after "c". Had it gone on to
    // Omega, the result would be -7.
    list.head.count = 3;
    EXPECT_EQ(mergefilesW(&list.head, &file[0]), 0);
    EXPECT_EQ(Get(), "a\r\nb\r\nc\r\nd\r\n");
    EXPECT_EQ(mergefilesW(nullptr, &file[0]), -1);
    EXPECT_EQ(mergefilesW(&list.head, nullptr), -1);
    std::wstring missing = file + L"x";
    EXPECT_EQ(mergefilesW(&list.head, &missing[0]), -1);
}

TEST_F(WideForms, MergefilesWNoFailingCallLosesTheOldLines) {
    // b and B are the same line to the merge, and either spelling may be the one that stays. The
    // closing Ctrl-Z is gone after a successful merge but must still be there after a failed one.
    const std::string before = "b\r\nB\r\na\r\n\x1a";
    auto runs = Sweep([&] { Put(before); },
                      [&] {
                          // Built inside the run, so that each merge starts from a fresh chain.
                          ListW list({L"\u00e9", L"d"});
                          return mergefilesW(&list.head, &file[0]);
                      },
                      {0, -1, -2, -3, -4, -5, -6, -7, -8},
                      [&](const SweepRun& run) {
                          std::string now = Get();
                          if (run.result == 0)
                              EXPECT_TRUE(now == "a\r\nb\r\nd\r\n\xe9\r\n" || now == "a\r\nB\r\nd\r\n\xe9\r\n") << now;
                          else
                              EXPECT_EQ(now, before) << "call " << run.k;
                      });
    ASSERT_FALSE(runs.empty());
    // The last run must be a merge that succeeded, so the sweep did not end while calls were still
    // failing.
    EXPECT_EQ(runs.back().result, 0);
}

} // namespace
