// Times CountDir on one path-list file: one call, or the fastest of several.
// Prints one JSON line: {"result": N, "seconds": S, "runs": R}.
#include <chrono>
#include <cstdio>
#include <cstdlib>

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
    for (int i = 0; i < runs; ++i) {
        sim::reset();
        sim::set_logging(false);
        auto t0 = std::chrono::steady_clock::now();
        result = CountDir(argv[1]);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (i == 0 || s < best) best = s;
    }
    std::printf("{\"result\": %d, \"seconds\": %.6f, \"runs\": %d}\n", result, best, runs);
    return 0;
}
