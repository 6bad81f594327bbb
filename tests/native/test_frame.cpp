// The library frame: the load entry and the network-stack scope, seen through sk_gethostname;
// and sk_gethostnameW, the same frame with the name converted from the ANSI code page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "setupkit.h"
#include "sim.h"
#include "sim_wide.h"
#include "widetext.h"

extern "C" int DllMain(void* hModule, uint32_t ul_reason_for_call, void* lpReserved);

namespace {

class Frame : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override {
        EXPECT_EQ(sim::outstanding(), sim::Outstanding()) << sim::to_string(sim::outstanding());
    }
};

std::string RealHostName() {
    char host[256] = {0};
    ::gethostname(host, sizeof host - 1);
    return host;
}

TEST_F(Frame, EntryAnswersTrueForEveryNotification) {
    for (uint32_t reason : {1u, 2u, 3u, 0u, 7u}) EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1) << reason;
    EXPECT_EQ(sim::calls(), 0);
}

TEST_F(Frame, HostNameWithRoomToSpare) {
    char name[256];
    memset(name, 'x', sizeof name);
    EXPECT_EQ(sk_gethostname(name, sizeof name), 0);
    EXPECT_EQ(std::string(name), RealHostName());
    EXPECT_EQ(sim::wsa_starts(), 1);
    EXPECT_EQ(sim::wsa_cleanups(), 1);
    EXPECT_EQ(sim::log().front(), "WSAStartup 2");   // version 2.0 asked for
}

TEST_F(Frame, HostNameExactFitAndOneShort) {
    std::string host = RealHostName();
    std::vector<char> name(host.size() + 1, 'x');
    EXPECT_EQ(sk_gethostname(name.data(), (int)name.size()), 0);
    EXPECT_EQ(std::string(name.data()), host);
    EXPECT_EQ(sk_gethostname(name.data(), (int)name.size() - 1), 10014);
}

TEST_F(Frame, TooSmallBufferPassesOnTheStackErrorAfterStopping) {
    char name[1];
    EXPECT_EQ(sk_gethostname(name, 1), 10014);
    // The error is read before the stack is stopped, and the stack is stopped once.
    EXPECT_EQ(sim::calls_named(), (std::vector<std::string>{"WSAStartup", "gethostname", "WSAGetLastError",
                                                            "WSACleanup"}));
}

TEST_F(Frame, StackErrorsPassUnchanged) {
    char name[256];
    sim::fail("gethostname", 1, 10050);
    EXPECT_EQ(sk_gethostname(name, sizeof name), 10050);
    EXPECT_EQ(sim::wsa_cleanups(), 1);
}

TEST_F(Frame, StartFailureGivesMinusTwoAndNoStop) {
    for (long code : {10091L, 10092L, 10067L, 1L}) {
        sim::reset();
        char name[8] = "keep";
        sim::fail("WSAStartup", 1, code);
        EXPECT_EQ(sk_gethostname(name, sizeof name), -2) << code;
        EXPECT_STREQ(name, "keep");
        EXPECT_EQ(sim::calls_named(), std::vector<std::string>{"WSAStartup"});
        EXPECT_EQ(sim::wsa_cleanups(), 0);
    }
}

TEST_F(Frame, RepeatedCallsGiveTheSameResult) {
    char name[256];
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(sk_gethostname(name, sizeof name), 0);
        ASSERT_EQ(std::string(name), RealHostName());
        char tiny[1];
        ASSERT_EQ(sk_gethostname(tiny, 1), 10014);
    }
    EXPECT_EQ(sim::wsa_starts(), 200);
    EXPECT_EQ(sim::wsa_cleanups(), 200);
}

// ---- the wide form ---------------------------------------------------------------------

// The name in the ANSI code page, converted; sizes in characters with the narrow form's
// edges: the name and its terminator fit, or 10014.
TEST_F(Frame, WideHostNameConvertedFromTheCodePageAtItsEdges) {
    struct Case {
        const char* ansi;
        std::wstring wide;
    } cases[] = {
        {"B\xFCro-\x80-\x9F", L"B\u00FCro-\u20AC-\u0178"},
        {"plain", L"plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ansi);
        for (unsigned long size : {c.wide.size() + 1, c.wide.size() + 5, c.wide.size(), 1ul, 0ul}) {
            SCOPED_TRACE(size);
            sim::reset();
            sim::set_host_name(c.ansi);
            WideBuffer w(size);
            int rc = sk_gethostnameW(w.data(), (int)size);
            EXPECT_TRUE(w.guard_intact());
            if (size > c.wide.size()) {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(w.wtext(), c.wide);
                EXPECT_TRUE(w.terminated());
            } else {
                EXPECT_EQ(rc, 10014);
            }
            EXPECT_EQ(sim::wsa_cleanups(), 1);
            EXPECT_EQ(sim::outstanding(), sim::Outstanding());
        }
    }
    // The narrow form hands out the bytes as they are.
    sim::reset();
    sim::set_host_name(cases[0].ansi);
    char name[32];
    EXPECT_EQ(sk_gethostname(name, sizeof name), 0);
    EXPECT_STREQ(name, cases[0].ansi);
}

TEST_F(Frame, WideHostNameFailuresAreTheNarrowOnes) {
    WideBuffer w(64);
    EXPECT_EQ(sk_gethostnameW(nullptr, 64), 10014);
    EXPECT_EQ(sk_gethostnameW(w.data(), -1), 10014);
    sim::fail("gethostname", 1, 10050);
    EXPECT_EQ(sk_gethostnameW(w.data(), 64), 10050);
    sim::fail("WSAStartup", 1, 10091);
    EXPECT_EQ(sk_gethostnameW(w.data(), 64), -2);
    EXPECT_EQ(sim::wsa_starts(), 3);
    EXPECT_EQ(sim::wsa_cleanups(), 3);
    sim::fail("MultiByteToWideChar", 1, 122 /* ERROR_INSUFFICIENT_BUFFER */);
    EXPECT_EQ(sk_gethostnameW(w.data(), 64), 10014);
    EXPECT_TRUE(w.guard_intact());
    sim::reset();
    EXPECT_EQ(sk_gethostnameW(w.data(), 64), 0);
    EXPECT_EQ(w.text(), RealHostName());
    EXPECT_EQ(sim::calls_named({"WSAStartup", "gethostname", "MultiByteToWideChar", "WSACleanup"}),
              (std::vector<std::string>{"WSAStartup", "gethostname", "MultiByteToWideChar", "WSACleanup"}));
}

} // namespace
