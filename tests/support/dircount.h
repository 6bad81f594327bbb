// The directory count computed plainly, for comparison with CountDir: the first token of each
// line (leading delimiters passed over), less its last backslash and what follows; every
// prefix of that directory that ends at the end of a component (a run of non-backslashes) is
// a directory, counted once with A to Z folded.
#pragma once

#include <unordered_set>
#include <string>
#include <vector>

inline std::string FoldAtoZ(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

inline size_t DistinctDirectories(const std::vector<std::string>& lines) {
    const std::string delims(" ,;\t\n\f\r");
    std::unordered_set<std::string> lineDirs, dirs;
    for (const std::string& line : lines) {
        size_t b = line.find_first_not_of(delims);
        if (b == std::string::npos) continue;
        std::string token = line.substr(b, line.find_first_of(delims, b) - b);
        size_t slash = token.rfind('\\');
        lineDirs.insert(FoldAtoZ(slash == std::string::npos ? token : token.substr(0, slash)));
    }
    // The prefixes of each line's directory, taken once for each directory that lines name.
    for (const std::string& d : lineDirs)
        for (size_t i = 0; i < d.size(); ++i)
            if (d[i] != '\\' && (i + 1 == d.size() || d[i + 1] == '\\')) dirs.insert(d.substr(0, i + 1));
    return dirs.size();
}
