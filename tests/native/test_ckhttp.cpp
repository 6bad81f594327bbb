// IsHttpRunning against scripted peers on loopback: each peer is a thread of this process
// that listens on a free port of 127.0.0.1, plays its script on the one connection it takes,
// then keeps every byte it receives until the probe closes.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "setupkit.h"
#include "peer.h"
#include "sim.h"
#include "tables.h"

namespace {

using namespace peer;

void NoOp(int) {}

class Probe : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override {
        EXPECT_EQ(sim::outstanding(), sim::Outstanding()) << sim::to_string(sim::outstanding());
        // The socket is closed before the stack stops, on every path, and each only once.
        std::vector<std::string> order = sim::calls_named({"WSAStartup", "socket", "closesocket", "WSACleanup"});
        std::vector<std::string> expect = {"WSAStartup"};
        if (std::count(order.begin(), order.end(), "socket") == 1) expect.push_back("socket");
        // A socket that was made is closed (the counts show it); a failed one is not.
        if (std::count(order.begin(), order.end(), "closesocket") > 0) expect.push_back("closesocket");
        if (sim::wsa_starts() == 1) expect.push_back("WSACleanup");
        if (sim::calls() == 0) expect.clear();
        EXPECT_EQ(order, expect);
    }
    static std::vector<std::string> Named(const std::string& name) {
        std::vector<std::string> out;
        for (const std::string& e : sim::log())
            if (e.compare(0, name.size() + 1, name + " ") == 0 || e == name) out.push_back(e);
        return out;
    }
};

// ---- replies -------------------------------------------------------------------------------

struct Case {
    std::string name;
    std::vector<Step> script;
    int rc;
    bool asked;   // whether the peer receives the request
};

// The peers of the table that the Wine tests share (httppeers.json).
std::vector<Case> TablePeers() {
    std::vector<Case> cases;
    for (const auto& row : tables::Load("httppeers")) {
        Case c{row.at("name").get<std::string>(), {}, row.at("result").get<int>(), row.at("asked").get<bool>()};
        for (const auto& step : row.at("script")) {
            std::string kind = step.at(0).get<std::string>();
            if (kind == "take") c.script.push_back(Take());
            else if (kind == "send") c.script.push_back(Send(tables::Text(step.at(1))));
            else if (kind == "pause") c.script.push_back(Pause(step.at(1).get<int>()));
            else if (kind == "close") c.script.push_back(Close());
            else throw std::runtime_error("unknown step " + kind + " in peer " + c.name);
        }
        cases.push_back(c);
    }
    return cases;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Replies : public Probe, public ::testing::WithParamInterface<Case> {};

TEST_P(Replies, ResultAndWhatThePeerGot) {
    const Case& c = GetParam();
    Peer peer(c.script);
    EXPECT_EQ(IsHttpRunning("127.0.0.1", peer.port), c.rc);
    // Over the whole connection the peer gets the 17 bytes of the request, or nothing.
    // The request goes after a quiet second, and a reply ends the wait for it as it comes.
    EXPECT_EQ(peer.Received(), c.asked ? kRequest : std::string());
    EXPECT_EQ(sim::clock_ms(), c.asked ? 1000u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, Replies, ::testing::ValuesIn(TablePeers()),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The two waits on the layer's clock: a second of quiet before the request, then up to 45
// seconds for the reply. What comes within a wait ends it; what comes after it is not seen.
struct Timing {
    const char* name;
    std::vector<Step> script;
    int rc;
    unsigned long long ms;   // the clock when the call returns
};

void PrintTo(const Timing& t, std::ostream* os) { *os << t.name; }

class Waits : public Probe, public ::testing::WithParamInterface<Timing> {};

TEST_P(Waits, LastExactlyTheirTime) {
    const Timing& t = GetParam();
    Peer peer(t.script);
    EXPECT_EQ(IsHttpRunning("127.0.0.1", peer.port), t.rc);
    EXPECT_EQ(sim::clock_ms(), t.ms);
    EXPECT_EQ(peer.Received(), t.ms >= 1000 ? kRequest : std::string());
}

const std::string kOk = "HTTP/1.0 200 OK\r\n";

INSTANTIATE_TEST_SUITE_P(
    Clock, Waits,
    ::testing::Values(Timing{"SpeaksWithinTheQuietSecond", {Pause(999), Send(kOk)}, 0, 999},
                      Timing{"SpeaksJustAfterIt", {Pause(1001), Send(kOk)}, 1, 1001},
                      Timing{"AnswersWithinTheLongWait", {Take(), Pause(44999), Send(kOk)}, 1, 45999},
                      Timing{"AnswersJustAfterIt", {Take(), Pause(45001), Send(kOk)}, 0, 46000},
                      Timing{"NeverAnswers", {Take()}, 0, 46000}),
    [](const ::testing::TestParamInfo<Timing>& i) { return std::string(i.param.name); });

TEST_F(Probe, HostNameIsLookedUp) {
    Peer peer({Take(), Send("HTTP/1.0 200 OK\r\n")});
    EXPECT_EQ(IsHttpRunning("localhost", peer.port), 1);
    EXPECT_EQ(peer.Received(), kRequest);
}

// ---- failures before the exchange ----------------------------------------------------------

TEST_F(Probe, NothingListening) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);   // bound, never listening: the port is refused
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, (sockaddr*)&sa, sizeof sa), 0);
    socklen_t len = sizeof sa;
    ::getsockname(fd, (sockaddr*)&sa, &len);
    EXPECT_EQ(IsHttpRunning("127.0.0.1", ntohs(sa.sin_port)), -1);
    ::close(fd);
}

TEST_F(Probe, UnresolvableName) { EXPECT_EQ(IsHttpRunning("no-such-host.invalid", 80), -1); }

// The one text that inet_addr cannot tell from a failure is a name to look up; only the name
// service sees the difference.
TEST_F(Probe, AllOnesAddressGoesToTheNameLookup) {
    sim::fail("gethostbyname", 1, 11001);
    EXPECT_EQ(IsHttpRunning("255.255.255.255", 80), -1);
    EXPECT_EQ(Named("gethostbyname"), std::vector<std::string>{"gethostbyname 255.255.255.255"});
}

TEST_F(Probe, NullHostReturnsBeforeTheStackStarts) {
    EXPECT_EQ(IsHttpRunning(nullptr, 80), -1);
    EXPECT_EQ(sim::wsa_starts(), 0);
}

// The wide form: a plain ASCII host is probed as the narrow form probes it; any other, or one
// longer than a name can be, gives -1 before the stack starts.
TEST_F(Probe, WideHostIsProbedWhenPlainAscii) {
    {
        Peer peer({Take(), Send("HTTP/1.1 200 OK\r\n")});
        EXPECT_EQ(IsHttpRunningW(L"127.0.0.1", peer.port), 1);
        EXPECT_EQ(peer.Received(), kRequest);
    }
    sim::reset();
    std::wstring longest(255, L'a');
    sim::fail("gethostbyname", 1, 11001);
    EXPECT_EQ(IsHttpRunningW(longest.c_str(), 80), -1);
    EXPECT_EQ(Named("gethostbyname"), std::vector<std::string>{"gethostbyname " + std::string(255, 'a')});
    const wchar_t negative[] = {L'a', (wchar_t)-1, 0};
    for (const std::wstring& host : {std::wstring(L"\u03A9\u0416\u6F22"), std::wstring(L"caf\u00E9.example"),
                                     std::wstring(L"127.0.0.1\u0080"), std::wstring(negative),
                                     std::wstring(256, L'a')}) {
        sim::reset();
        EXPECT_EQ(IsHttpRunningW(host.c_str(), 80), -1);
        EXPECT_EQ(sim::wsa_starts(), 0);
    }
    EXPECT_EQ(IsHttpRunningW(nullptr, 80), -1);
    EXPECT_EQ(sim::wsa_starts(), 0);
}

TEST_F(Probe, StackThatCannotStart) {
    for (long code : {10091L, 10092L, 10067L}) {
        sim::reset();
        sim::fail("WSAStartup", 1, code);
        EXPECT_EQ(IsHttpRunning("127.0.0.1", 80), -2) << code;
        EXPECT_EQ(sim::wsa_cleanups(), 0);   // no stop of a stack that did not start
    }
}

// ---- failures of single calls, against a peer that would answer ----------------------------

struct Fault {
    const char* call;
    int nth;
    long error;
    int rc;
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.call << " #" << f.nth << " error " << f.error; }

class Faults : public Probe, public ::testing::WithParamInterface<Fault> {};

TEST_P(Faults, Result) {
    const Fault& f = GetParam();
    Peer peer({Take(), Send("HTTP/1.1 200 OK\r\n")});
    sim::fail(f.call, f.nth, f.error);
    EXPECT_EQ(IsHttpRunning("127.0.0.1", peer.port), f.rc);
    EXPECT_TRUE(sim::failure_used());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Faults,
    ::testing::Values(Fault{"socket", 1, 10024, -1}, Fault{"setsockopt", 1, 10042, -1},
                      Fault{"connect", 1, 10061, -1}, Fault{"send", 1, 10054, -1},
                      Fault{"recv", 1, 10054, -1},
                      // A failed first wait counts as a quiet peer, a failed second one as no reply.
                      Fault{"select", 1, 10050, 1}, Fault{"select", 2, 10050, 0},
                      // An interrupted wait is begun again.
                      Fault{"select", 1, 10004, 1}, Fault{"select", 2, 10004, 1}),
    [](const ::testing::TestParamInfo<Fault>& i) {
        return std::string(i.param.call) + std::to_string(i.param.nth) + "_" + std::to_string(i.param.error);
    });

// ---- waits cut short by a real signal -------------------------------------------------------

class Interrupted : public Probe {
protected:
    void SetUp() override {
        Probe::SetUp();
        struct sigaction sa = {};
        sa.sa_handler = NoOp;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;   // no SA_RESTART: the wait fails with EINTR
        sigaction(SIGALRM, &sa, &old_);
    }
    void TearDown() override {
        sigaction(SIGALRM, &old_, nullptr);
        Probe::TearDown();
    }
    struct sigaction old_;
};

TEST_F(Interrupted, ReplyWaitIsBegunAgain) {
    Peer peer({Take(), Pause(200), Signal(), Pause(200), Signal(), Pause(200), Send("HTTP/1.1 200 OK\r\n")});
    EXPECT_EQ(IsHttpRunning("127.0.0.1", peer.port), 1);
    EXPECT_EQ(peer.Received(), kRequest);
}

// Had the interrupted first wait counted as a quiet second, the request would go out and
// the HTTP-like greeting would read as a reply.
TEST_F(Interrupted, FirstWaitIsBegunAgain) {
    Peer peer({Pause(200), Signal(), Pause(200), Send("HTTP/1.0 200 OK\r\n")});
    EXPECT_EQ(IsHttpRunning("127.0.0.1", peer.port), 0);
    EXPECT_EQ(peer.Received(), std::string());
}

} // namespace
