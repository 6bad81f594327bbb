// CountDir on arbitrary file bytes, against a plain count of the distinct directories.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "dircount.h"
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

// The count: the pieces that the reads hand out, counted as the plain reference counts lines.
int ModelCount(const std::string& raw) { return (int)DistinctDirectories(Pieces(TextMode(raw))); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = Folder() + "/paths.txt";
    const std::string raw(reinterpret_cast<const char*>(data), size);
    WriteFile(path, raw);
    const int expected = ModelCount(raw);
    // Both forms of the byte scans: as the processor has them, and the portable ones alone.
    for (bool portable : {false, true}) {
        sim::reset();
        sim::set_logging(false);
        if (portable) sim::fail_always("ProcessorHasSse2");
        int got = CountDir(path.c_str());
        Expect(got == expected, std::string(portable ? "portable " : "") + "CountDir " + std::to_string(got) +
                                    ", model " + std::to_string(expected) + " for \"" + Printable(raw) + "\"");
        ExpectNothingOutstanding();
    }
    return 0;
}
