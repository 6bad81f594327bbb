// Every platform call of each export failing in turn: a defined result, nothing left behind.
#include <gtest/gtest.h>

#include "setupkit.h"
#include "sim.h"
#include "sweep.h"

int ReportEdition(void);

namespace {

TEST(Sweep, HostName) {
    char name[256];
    auto runs = Sweep([] {}, [&] { return sk_gethostname(name, sizeof name); }, {0, -2, 10014, 10050});
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front().result, -2);   // the start failing
    EXPECT_EQ(runs.back().result, 0);
}

TEST(Sweep, EditionReport) {
    const char* key = "SYSTEM\\CurrentControlSet\\Control\\ProductOptions";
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

} // namespace
