// mergefiles on arbitrary file bytes and an arbitrary list, against a plain model of the
// merge. The input: its first byte is a separator; the file's bytes run from the second
// byte to the next separator (or to the end), and the bytes after that separator are the
// list, its strings ended by NUL bytes (so empty strings and strings with LF or CR come up).
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "model.h"
#include "setupkit.h"

namespace {

using namespace fuzzmodel;

struct Input {
    std::string file;
    std::vector<std::string> list;
};

Input Decode(const uint8_t* data, size_t size) {
    Input in;
    if (size == 0) return in;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t sep = rest.find((char)data[0]);
    in.file = rest.substr(0, sep);
    if (sep == std::string::npos) return in;
    std::string list = rest.substr(sep + 1);
    size_t at = 0;
    for (;;) {
        size_t end = list.find('\0', at);
        in.list.push_back(list.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return in;
}

// The lines a text-mode read of the whole file yields: the text up to the first Ctrl-Z or
// NUL, cut at LF, empty lines passed over.
std::vector<std::string> FileLines(const std::string& raw) {
    std::string text = TextMode(raw);
    text = text.substr(0, text.find('\0'));
    std::vector<std::string> lines;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// A line as the text-mode write puts it in the file: each LF as CR LF, and CR LF after it.
std::string Written(const std::string& line) {
    std::string out;
    for (char c : line) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out + "\r\n";
}

// LF as CR LF undone, and the line end taken off: the entry that Written was given.
std::string Unwritten(const std::string& bytes) {
    const std::string body = bytes.substr(0, bytes.size() - 2);
    std::string line;
    for (size_t i = 0; i < body.size(); ++i)
        if (!(body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n')) line += body[i];
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = Folder();
    const std::string path = dir + "/lines.txt";
    Input in = Decode(data, size);
    WriteFile(path, in.file);

    // The caller's list: one node per string, all of them counted.
    std::vector<std::string> text = in.list;
    std::vector<strAry> nodes(text.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].string = &text[i][0];
        nodes[i].ptr = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
    }
    lstHead head{};
    head.count = (int)nodes.size();
    head.strListPtr = nodes.empty() ? nullptr : &nodes[0];

    sim::reset();
    sim::set_logging(false);
    std::string name = path;
    int rc = mergefiles(&head, &name[0]);
    ExpectNothingOutstanding();
    Expect(Listing(dir) == std::vector<std::string>{"lines.txt"}, "the folder holds more than the file");
    for (size_t i = 0; i < text.size(); ++i) Expect(text[i] == in.list[i], "a list string was changed");
    const std::string after = ReadFile(path);

    // A list string holding a Ctrl-Z (before its NUL, where the caller's string ends) would end
    // the text at the next read: the whole list is refused, the file untouched.
    bool endsText = false;
    for (const std::string& s : in.list) endsText = endsText || std::string(s.c_str()).find('\x1a') != std::string::npos;
    if (endsText) {
        Expect(rc == -7, "result " + std::to_string(rc) + " for a list string holding a Ctrl-Z");
        Expect(after == in.file, "the file was changed by a refused list");
        return 0;
    }
    if (in.file.empty() || in.file[0] == '\x1a') {
        Expect(rc == -3, "result " + std::to_string(rc) + " for a file without text");
        Expect(after == in.file, "the file without text was changed");
        return 0;
    }
    Expect(rc == 0, "result " + std::to_string(rc) + " for \"" + Printable(in.file) + "\"");

    // The model: the file's lines and the list's strings, sorted by their folded bytes
    // (unsigned); of a run of k equal entries every second one is written, ceil(k/2) lines.
    std::vector<std::string> entries = FileLines(in.file);
    entries.insert(entries.end(), in.list.begin(), in.list.end());
    std::vector<std::string> folded;
    for (const std::string& e : entries) folded.push_back(Fold(e));
    auto less = [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return (unsigned char)x < (unsigned char)y;
        });
    };
    std::sort(folded.begin(), folded.end(), less);
    std::vector<std::string> expected;   // the written lines, folded
    for (size_t i = 0; i < folded.size();) {
        size_t j = i;
        while (j < folded.size() && folded[j] == folded[i]) ++j;
        for (size_t k = 0; k < (j - i + 1) / 2; ++k) expected.push_back(folded[i]);
        i = j;
    }

    // Folded, the file is the model's lines in order exactly; unfolded, each line is one of
    // the entries, no entry used more often than it was given.
    std::string expectedBytes;
    for (const std::string& e : expected) expectedBytes += Written(e);
    Expect(Fold(after) == expectedBytes,
           "file \"" + Printable(after) + "\", model \"" + Printable(expectedBytes) + "\" (folded)");
    // A rewrite that fails at its flush puts back exactly the old bytes, from what the merge
    // holds in memory: the bytes read, their cut line ends put back.
    WriteFile(path, in.file);
    sim::reset();
    sim::set_logging(false);
    sim::fail("_commit", 2);   // the file's flush: the journal's comes first
    int rcFailed = mergefiles(&head, &name[0]);
    ExpectNothingOutstanding();
    Expect(rcFailed == -6, "result " + std::to_string(rcFailed) + " for a failed flush");
    Expect(ReadFile(path) == in.file, "the old bytes did not come back exactly");
    Expect(Listing(dir) == std::vector<std::string>{"lines.txt"}, "the folder holds more than the file");

    std::map<std::string, int> unused;
    for (const std::string& e : entries) ++unused[e];
    size_t at = 0;
    for (const std::string& e : expected) {
        size_t n = Written(e).size();
        std::string line = Unwritten(after.substr(at, n));
        Expect(unused[line]-- > 0, "line \"" + Printable(line) + "\" is none of the entries (or too often)");
        at += n;
    }
    return 0;
}
