// Times one mergefiles call on the development build: mergefile_driver FILE [LIST]
// merges the lines of LIST (one string per line, LF or CR LF) into FILE and prints one JSON
// line with the result, the seconds the call took, the resident memory just before it and
// the process's peak after it (KB).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "memory_kb.h"
#include "setupkit.h"
#include "sim.h"
#include "sim_lowio.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: mergefile_driver FILE [LIST]\n");
        return 2;
    }
    std::vector<std::string> strings;
    if (argc == 3) {
        std::ifstream in(argv[2], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "mergefile_driver: cannot read %s\n", argv[2]);
            return 2;
        }
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            strings.push_back(line);
        }
    }
    std::vector<strAry> nodes(strings.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].string = &strings[i][0];
        nodes[i].ptr = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
    }
    lstHead head{(int)strings.size(), 0, nodes.empty() ? nullptr : &nodes[0], nullptr};
    std::string path = argv[1];

    sim::reset();
    sim::set_logging(false);
    sim::real_flush(true);   // the flushes cost what they cost the product
    long base = 0, peak = 0, now = 0;
    memory_kb(&base, &peak);
    auto t0 = std::chrono::steady_clock::now();
    int rc = mergefiles(&head, &path[0]);
    auto t1 = std::chrono::steady_clock::now();
    memory_kb(&now, &peak);
    double seconds = std::chrono::duration<double>(t1 - t0).count();
    std::printf("{\"result\": %d, \"seconds\": %.6f, \"strings\": %zu, \"base_kb\": %ld, \"peak_kb\": %ld}\n",
                rc, seconds, strings.size(), base, peak);
    return rc == 0 ? 0 : 1;
}
