// What the benchmark drivers read of their own memory use.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Resident memory of this process from /proc/self/status: VmRSS now and VmHWM (the peak), KB.
static inline void memory_kb(long* current, long* peak) {
    *current = *peak = 0;
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) *current = std::atol(line + 6);
        if (std::strncmp(line, "VmHWM:", 6) == 0) *peak = std::atol(line + 6);
    }
    std::fclose(f);
}
