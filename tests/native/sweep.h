// Fault sweeps: run one call again and again, the 1st, 2nd, 3rd ... platform call failing in
// turn, until a run passes with no failure used. After every run the call's result must be
// one of its defined results and nothing it acquired may be left outstanding.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "sim.h"

struct SweepRun {
    long k;          // which platform call failed (0: the clean run)
    int result;
    bool failed;     // whether the injected failure was used
    std::string call;   // the name of the call that failed (empty in the clean run)
};

// `prepare` sets up the simulated system and fixtures after each reset; `call` makes the call
// and returns its result; `check` sees each run (for the call's own conditions, such as a
// file's bytes). `first` skips calls whose failure ends the process (their own death tests
// cover them). Returns the results seen, the clean run's last.
inline std::vector<SweepRun> Sweep(const std::function<void()>& prepare, const std::function<int()>& call,
                                   const std::set<int>& allowed,
                                   const std::function<void(const SweepRun&)>& check = nullptr,
                                   long first = 1, long limit = 10000) {
    std::vector<SweepRun> runs;
    for (long k = first; k <= limit; ++k) {
        sim::reset();
        prepare();
        size_t armed = sim::log().size();
        sim::fail_at(k);
        SweepRun run{k, call(), false, std::string()};
        run.failed = sim::failure_used();
        if (!run.failed) run.k = 0;
        if (run.failed && armed + (size_t)k <= sim::log().size()) {
            const std::string& entry = sim::log()[armed + (size_t)k - 1];
            run.call = entry.substr(0, entry.find(' '));
        }
        EXPECT_TRUE(allowed.count(run.result)) << "call " << k << " failing gave " << run.result;
        EXPECT_EQ(sim::outstanding(), sim::Outstanding())
            << "call " << k << " failing left " << sim::to_string(sim::outstanding());
        if (check) check(run);
        runs.push_back(run);
        if (!run.failed) return runs;
    }
    ADD_FAILURE() << "no clean run within " << limit << " calls";
    return runs;
}
