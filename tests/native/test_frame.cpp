// The library frame: the load entry and the network-stack scope, seen through sk_gethostname.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "setupkit.h"
#include "sim.h"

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

} // namespace
