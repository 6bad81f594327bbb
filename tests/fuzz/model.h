// What the fuzz targets share: the run-time's text-mode reading, the letter folding, a temp
// folder of the process's own, and the stop on a mismatch with the model.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "listing.h"
#include "sim.h"

namespace fuzzmodel {

// The text that a text-mode read yields: CR LF becomes LF, a lone CR stays, and the first
// Ctrl-Z ends the text.
inline std::string TextMode(const std::string& raw) {
    std::string text;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\x1a') break;
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        text += raw[i];
    }
    return text;
}

// A to Z as a to z; every other byte as it is.
inline std::string Fold(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

inline std::string Printable(const std::string& s) {
    std::string out;
    char hex[8];
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += (char)c;
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// A mismatch: said on standard error, then the process stops, so libFuzzer keeps the input.
[[noreturn]] inline void Mismatch(const std::string& what) {
    std::fprintf(stderr, "MISMATCH: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

inline void Expect(bool ok, const std::string& what) {
    if (!ok) Mismatch(what);
}

// The folder of this process, made at the first call and removed with its files at exit.
// TMPDIR may name a memory file system for long runs: every input writes files.
inline const std::string& Folder() {
    // Kept to the end of the process: the exit handler below still needs it.
    static const TempDir* dir = [] {
        const TempDir* made = new TempDir("sk-fuzz");
        if (made->path.empty()) Mismatch("no temp folder");
        std::atexit([] { RemoveTree(Folder()); });
        return made;
    }();
    return dir->path;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    if (!Put(path, bytes)) Mismatch("cannot write " + path);
}

inline std::string ReadFile(const std::string& path) {
    std::optional<std::string> b = Slurp(path);
    if (!b) Mismatch("cannot read " + path);
    return *b;
}

inline void ExpectNothingOutstanding() {
    Expect(sim::outstanding() == sim::Outstanding(), "outstanding: " + sim::to_string(sim::outstanding()));
}

} // namespace fuzzmodel
