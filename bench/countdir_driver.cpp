// Times CountDir on one path-list file: one call, or the fastest of several.
// Prints one JSON line: {"result": N, "seconds": S, "runs": R, "base_kb": B, "peak_kb": P},
// B the resident memory just before the (first) call, P the process's peak after the calls.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "memory_kb.h"
#include "setupkit.h"
#include "sim.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: countdir_driver FILE [RUNS]\n");
        return 2;
    }
    int runs = argc == 3 ? std::atoi(argv[2]) : 1;
    if (runs < 1) runs = 1;
    double best = 0;
    int result = 0;
    long base = 0, peak = 0, now = 0;
    for (int i = 0; i < runs; ++i) {
        sim::reset();
        sim::set_logging(false);
        if (i == 0) memory_kb(&base, &peak);
        auto t0 = std::chrono::steady_clock::now();
        result = CountDir(argv[1]);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (i == 0 || s < best) best = s;
    }
    memory_kb(&now, &peak);
    std::printf("{\"result\": %d, \"seconds\": %.6f, \"runs\": %d, \"base_kb\": %ld, \"peak_kb\": %ld}\n",
                result, best, runs, base, peak);
    return 0;
}
