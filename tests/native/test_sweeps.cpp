// Every platform call of each export failing in turn: a defined result, nothing left behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "peer.h"
#include "setupkit.h"
#include "sim.h"
#include "sim_services.h"
#include "sweep.h"

// Drives the exports through Sweep, which takes a prepare step, the call itself and the list of
// results a run may give, and hands back the runs in order. The tests then look at the ends of
// that list: the last run must give the success result, and where the first is checked it must
// show the failure of the earliest step. What a call depends on is built in prepare, so it is
// there before the call is made.
int ReportEdition(void);

namespace {

TEST(Sweep, HostName) {
    char name[256];
    wchar_t wname[256];
    for (bool wide : {false, true}) {
        auto runs = Sweep([] {}, [&] { return wide ? sk_gethostnameW(wname, 256) : sk_gethostname(name, sizeof name); },
                          {0, -2, 10014, 10050});
        ASSERT_FALSE(runs.empty());
        EXPECT_EQ(runs.front().result, -2);   // the start failing
        EXPECT_EQ(runs.back().result, 0);
    }
}

TEST(Sweep, EditionReport) {
    const char* key = "SYSTEM\\CurrentControlSet\\Control\\ProductOptions";
    // With the extended record refused the report turns to the ProductType value, so the second
    // pass puts the registry calls through the failures too.
    for (bool extended : {true, false}) {
        auto prepare = [&] {
            sim::Version v;
            v.platform = 2;
            v.major = 4;
            v.build = 1381;
            v.product = 1;
            v.accept_extended = extended;
            sim::set_version(v);
            sim::reg_set(key, "ProductType", "WINNT");
        };
        auto runs = Sweep(prepare, [] { return ReportEdition(); }, {0, 1});
        ASSERT_FALSE(runs.empty());
        EXPECT_EQ(runs.back().result, 1);
    }
}

TEST(Sweep, HttpProbe) {
    std::unique_ptr<peer::Peer> server;
    auto prepare = [&] {
        // The old peer is destroyed before the next is built; the line below alone would construct
        // the new one while the old still existed.
        server.reset();
        server.reset(new peer::Peer({peer::Take(), peer::Send("HTTP/1.0 200 OK\r\n\r\n"), peer::Close()}));
    };
    // The lambda captures server by reference and reads the port when it is called: the pointer is
    // null until prepare has run, and each prepare replaces the peer.
    auto runs = Sweep(prepare, [&] { return IsHttpRunning("127.0.0.1", server->port); }, {1, 0, -1, -2});
    server.reset();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front().result, -2);
    EXPECT_EQ(runs.back().result, 1);
}

TEST(Sweep, ServerDependents) {
    auto prepare = [] {
        sim::Service base;
        base.name = "Base";
        sim::add_service(base);
        for (const char* n : {"One", "Two"}) {
            sim::Service s;
            s.name = n;
            s.depends_on = {"Base"};
            sim::add_service(s);
        }
    };
    char text[256];
    // The first call is the manager's open, whose failure ends the process.
    auto runs = Sweep(prepare, [&] { return sk_getServerDependents("Base", text, sizeof text); }, {0, -1}, nullptr, 2);
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back().result, 0);
    EXPECT_STREQ(text, "One;Two");
    wchar_t wtext[256];
    runs = Sweep(prepare, [&] { return sk_getServerDependentsW(L"Base", wtext, 256); }, {0, -1}, nullptr, 2);
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back().result, 0);
    EXPECT_EQ(std::wstring(wtext), std::wstring(L"One;Two"));
}

} // namespace
