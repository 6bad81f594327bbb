// Files of the tests on the real file system: a folder of a test's own, removed with all it
// holds, and a file's bytes read and written whole. No test framework here: the fuzz targets
// use it as the suites do.
#pragma once

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

// Removes the folder and everything below it, links as links.
inline void RemoveTree(const std::string& path) {
    ::nftw(path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) {
        ::remove(p);
        return 0;
    },
           16, FTW_DEPTH | FTW_PHYS);
}

// A new folder under TMPDIR (or /tmp), named after `tag`; removed with its files when the
// object goes. `path` is empty when it could not be made.
struct TempDir {
    std::string path;
    explicit TempDir(const std::string& tag) {
        const char* base = ::getenv("TMPDIR");
        std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + tag + "-XXXXXX";
        if (::mkdtemp(&tmpl[0]) != nullptr) path = tmpl;
    }
    ~TempDir() {
        if (!path.empty()) RemoveTree(path);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// The file's bytes, or nothing when it cannot be opened.
inline std::optional<std::string> Slurp(const std::string& path) {
    FILE* f = ::fopen(path.c_str(), "rb");
    if (f == nullptr) return std::nullopt;
    std::string b;
    char buf[65536];
    size_t n;
    while ((n = ::fread(buf, 1, sizeof buf, f)) > 0) b.append(buf, n);
    ::fclose(f);
    return b;
}

// Makes the file hold exactly these bytes; false when it cannot be written.
inline bool Put(const std::string& path, const std::string& bytes) {
    FILE* f = ::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = ::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return ::fclose(f) == 0 && ok;
}
