// Files of the tests on the real file system: a folder of a test's own, removed with all it
// holds, and a file's bytes read and written whole. No test framework here: the fuzz targets
// use it as the suites do.
#pragma once

#include <fcntl.h>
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

// Makes the file hold exactly these bytes; false when it cannot be written. The bytes go
// over the old ones and the file is cut after them: a file cut to nothing and written again
// is one that ext4 writes out at its close, which in a sweep that puts its fixture back before
// every run is most of the disk's work.
inline bool Put(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, (off_t)done);
        if (n <= 0) break;
        done += (size_t)n;
    }
    bool ok = done == bytes.size() && ::ftruncate(fd, (off_t)bytes.size()) == 0;
    return ::close(fd) == 0 && ok;
}
