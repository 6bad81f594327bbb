// CountDir on arbitrary file bytes, against a plain count of the distinct directories.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "model.h"
#include "setupkit.h"

namespace {

using namespace fuzzmodel;

// The pieces that fgets with a limit of 260 hands out: at most 259 characters, up to and
// with the LF; the rest of a longer line comes as the next piece. A NUL byte ends a piece's
// text (the bytes after it in the piece are read, but not seen).
std::vector<std::string> Pieces(const std::string& text) {
    std::vector<std::string> pieces;
    size_t at = 0;
    while (at < text.size()) {
        size_t n = 0;
        while (n < 259 && at + n < text.size()) {
            ++n;
            if (text[at + n - 1] == '\n') break;
        }
        std::string piece = text.substr(at, n);
        pieces.push_back(piece.substr(0, piece.find('\0')));
        at += n;
    }
    return pieces;
}

// The count: the first token of each piece (leading delimiters passed over), less its last
// backslash and what follows; every prefix of that directory that ends at the end of a
// component (a run of non-backslashes) is a directory, counted once, A to Z folded.
int ModelCount(const std::string& raw) {
    const std::string delims(" ,;\t\n\f\r");
    std::set<std::string> dirs;
    for (const std::string& piece : Pieces(TextMode(raw))) {
        size_t b = piece.find_first_not_of(delims);
        if (b == std::string::npos) continue;
        std::string token = piece.substr(b, piece.find_first_of(delims, b) - b);
        size_t slash = token.rfind('\\');
        std::string d = slash == std::string::npos ? token : token.substr(0, slash);
        for (size_t i = 0; i < d.size(); ++i)
            if (d[i] != '\\' && (i + 1 == d.size() || d[i + 1] == '\\')) dirs.insert(Fold(d.substr(0, i + 1)));
    }
    return (int)dirs.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = Folder() + "/paths.txt";
    const std::string raw(reinterpret_cast<const char*>(data), size);
    WriteFile(path, raw);
    sim::reset();
    sim::set_logging(false);
    int got = CountDir(path.c_str());
    int expected = ModelCount(raw);
    Expect(got == expected, "CountDir " + std::to_string(got) + ", model " + std::to_string(expected) + " for \"" +
                                Printable(raw) + "\"");
    ExpectNothingOutstanding();
    return 0;
}
