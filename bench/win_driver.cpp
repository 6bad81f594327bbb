// Times one call of a setupkit.dll export in a Windows process (under Wine or on Windows).
//
//   skbench DLL countdir FILE
//   skbench DLL mergefiles FILE LIST
//   skbench read FILE
//
// Loads the DLL as shipped (LoadLibraryA, GetProcAddress by name), prepares everything the
// call needs (for mergefiles the list, read from LIST: one string per line, LF or CR LF),
// then times the call alone with QueryPerformanceCounter. Prints one JSON line:
//   {"result": N, "seconds": S, "base_kb": B, "peak_kb": P}
// where B is the working set just before the call and P the peak working set of the
// process after it. Exit status 0 when the export was called, 2 otherwise. The third form is
// the read floor: the file read whole with the run-time's _read in binary mode, 1 MiB at a
// time into one buffer, timed likewise; its result is the number of bytes read.
#include <windows.h>
#include <psapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "setupkit.h"

typedef int(__cdecl* CountDirFn)(const char*);
typedef int(__cdecl* MergeFn)(lstHead*, char*);

static void memory(SIZE_T* current, SIZE_T* peak) {
    PROCESS_MEMORY_COUNTERS pmc;
    std::memset(&pmc, 0, sizeof pmc);
    pmc.cb = sizeof pmc;
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    *current = pmc.WorkingSetSize;
    *peak = pmc.PeakWorkingSetSize;
}

// The whole file in one block (binary), or null.
static char* slurp(const char* path, long* size) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return nullptr;
    std::fseek(f, 0, SEEK_END);
    long n = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    char* data = static_cast<char*>(std::malloc(n + 1));
    if (data && std::fread(data, 1, n, f) != static_cast<size_t>(n)) {
        std::free(data);
        data = nullptr;
    }
    std::fclose(f);
    if (data) data[n] = 0;
    *size = n;
    return data;
}

// The caller's list for mergefiles from the lines of DATA (cut in place), or false.
static bool build_list(char* data, long size, lstHead* head) {
    int count = 0;
    for (long i = 0; i < size; ++i)
        if (data[i] == '\n') ++count;
    if (size > 0 && data[size - 1] != '\n') ++count;
    strAry* nodes = static_cast<strAry*>(std::calloc(count ? count : 1, sizeof(strAry)));
    if (!nodes) return false;
    char* p = data;
    char* end = data + size;
    for (int k = 0; k < count; ++k) {
        char* nl = static_cast<char*>(std::memchr(p, '\n', end - p));
        char* stop = nl ? nl : end;
        if (stop > p && stop[-1] == '\r') --stop;
        *stop = 0;
        nodes[k].string = p;
        nodes[k].ptr = k + 1 < count ? &nodes[k + 1] : nullptr;
        p = nl ? nl + 1 : end;
    }
    head->count = count;
    head->integer2 = 0;
    head->strListPtr = count ? nodes : nullptr;
    head->pLast = nullptr;
    return true;
}

static int read_floor(const char* path) {
    int fh = _open(path, _O_RDONLY | _O_BINARY);
    char* block = static_cast<char*>(std::malloc(1 << 20));
    if (fh == -1 || !block) {
        std::fprintf(stderr, "skbench: cannot read %s\n", path);
        return 2;
    }
    LARGE_INTEGER freq, t0, t1;
    QueryPerformanceFrequency(&freq);
    SIZE_T base = 0, peak = 0;
    memory(&base, &peak);
    long long total = 0;
    int got;
    QueryPerformanceCounter(&t0);
    while ((got = _read(fh, block, 1 << 20)) > 0) total += got;
    QueryPerformanceCounter(&t1);
    _close(fh);
    SIZE_T after = 0;
    memory(&after, &peak);
    double seconds = static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(freq.QuadPart);
    std::printf("{\"result\": %lld, \"seconds\": %.6f, \"base_kb\": %lu, \"peak_kb\": %lu}\n", total, seconds,
                static_cast<unsigned long>(base / 1024), static_cast<unsigned long>(peak / 1024));
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "read") == 0) return read_floor(argv[2]);
    bool countdir = argc == 4 && std::strcmp(argv[2], "countdir") == 0;
    bool merge = argc == 5 && std::strcmp(argv[2], "mergefiles") == 0;
    if (!countdir && !merge) {
        std::fprintf(stderr, "usage: skbench DLL countdir FILE | skbench DLL mergefiles FILE LIST | skbench read FILE\n");
        return 2;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    if (!dll) {
        std::fprintf(stderr, "skbench: cannot load %s (%lu)\n", argv[1], GetLastError());
        return 2;
    }
    FARPROC fn = GetProcAddress(dll, countdir ? "CountDir" : "mergefiles");
    if (!fn) {
        std::fprintf(stderr, "skbench: no export %s\n", argv[2]);
        return 2;
    }
    lstHead head;
    if (merge) {
        long size = 0;
        char* data = slurp(argv[4], &size);
        if (!data || !build_list(data, size, &head)) {
            std::fprintf(stderr, "skbench: cannot read %s\n", argv[4]);
            return 2;
        }
    }

    LARGE_INTEGER freq, t0, t1;
    QueryPerformanceFrequency(&freq);
    SIZE_T base = 0, peak = 0;
    memory(&base, &peak);
    int result;
    QueryPerformanceCounter(&t0);
    if (countdir)
        result = reinterpret_cast<CountDirFn>(reinterpret_cast<void*>(fn))(argv[3]);
    else
        result = reinterpret_cast<MergeFn>(reinterpret_cast<void*>(fn))(&head, argv[3]);
    QueryPerformanceCounter(&t1);
    SIZE_T after = 0;
    memory(&after, &peak);
    double seconds = static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(freq.QuadPart);
    std::printf("{\"result\": %d, \"seconds\": %.6f, \"base_kb\": %lu, \"peak_kb\": %lu}\n", result,
                seconds, static_cast<unsigned long>(base / 1024), static_cast<unsigned long>(peak / 1024));
    return 0;
}
