// Line-set files and lists for the tests of mergefiles: a file's bytes written whole (read
// with Slurp of files.h), lines with CR LF, and the caller's list as a chain of nodes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "setupkit.h"

using Bytes = std::string;

inline void Spit(const std::string& path, const Bytes& b) { ASSERT_TRUE(Put(path, b)) << path; }

// The lines, each ended by CR LF, as a merge writes them.
inline Bytes Lines(const std::vector<std::string>& lines) {
    Bytes b;
    for (const std::string& l : lines) b += l + "\r\n";
    return b;
}

// The caller's list: nodes chained in order, count as given (all of them by default).
struct List {
    std::vector<std::string> text;
    std::vector<strAry> nodes;
    lstHead head{};
    explicit List(const std::vector<std::string>& strings, std::optional<int> count = std::nullopt)
        : text(strings), nodes(strings.size()) {
        for (size_t i = 0; i < nodes.size(); ++i) {
            nodes[i].string = &text[i][0];
            nodes[i].ptr = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
        }
        head.count = count ? *count : (int)strings.size();
        head.integer2 = 0x5A5A;
        head.strListPtr = nodes.empty() ? nullptr : &nodes[0];
        head.pLast = nullptr;
    }
};
