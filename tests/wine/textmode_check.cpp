// The library's text files beside the run-time's own text mode, under Wine: for each input of
// a table, the pieces of fgets(line, 260, fp), the lines of the text of _read with _O_TEXT (in
// blocks of several sizes) and the bytes of _write with _O_TEXT against what the module gives. Prints
// one line per input and comparison; the exit status is the number of mismatches.
//
//     textmode_check FOLDER
#include "platform.h"
#include "scan.h"
#include "textfile.h"
#include "textread.h"

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

std::string g_folder;
int g_mismatches = 0;

std::string PathOf(const char* name) { return g_folder + "\\" + name; }

void Put(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == NULL || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        printf("cannot write %s\n", path.c_str());
        exit(100);
    }
    fclose(f);
}

std::string Get(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    std::string b;
    if (f == NULL) return b;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.append(buf, n);
    fclose(f);
    return b;
}

// A piece with its true length: the line is filled with a marker first, so that NUL bytes
// inside the piece are told from its terminator.
std::string Piece(const char* line, size_t size) {
    size_t n = size - 1;
    while (n > 0 && line[n] == '\x7f') --n;
    return std::string(line, n);
}

std::vector<std::string> RuntimePieces(const std::string& path) {
    std::vector<std::string> out;
    FILE* f = fopen(path.c_str(), "r");
    if (f == NULL) return out;
    char line[262];
    for (;;) {
        memset(line, 0x7f, sizeof line);
        if (fgets(line, 260, f) == NULL) break;
        out.push_back(Piece(line, sizeof line));
    }
    fclose(f);
    return out;
}

std::vector<std::string> ModulePieces(const std::string& path) {
    std::vector<std::string> out;
    static TextReader reader;
    TextPath name = {path.c_str(), NULL};
    if (TextOpenRead(&reader, &name) != 0) return out;
    char line[262];
    for (;;) {
        memset(line, 0x7f, sizeof line);
        if (TextReadLine(&reader, line, 260) == NULL) break;
        out.push_back(Piece(line, sizeof line));
    }
    TextCloseRead(&reader);
    return out;
}

std::string RuntimeRead(const std::string& path, unsigned block, int oflag) {
    std::string text;
    int fh = _open(path.c_str(), oflag | _O_TEXT);
    if (fh == -1) return "(cannot open)";
    std::vector<char> buf(block);
    int n;
    while ((n = _read(fh, &buf[0], block)) > 0) text.append(&buf[0], (size_t)n);
    _close(fh);
    return text;
}

// The lines of a text as mergefiles takes them: up to the first NUL, cut at each LF, the
// rest after the last LF as a line too, the empty ones left out.
std::string Lines(const std::string& text) {
    std::string out;
    std::string t = text.substr(0, text.find('\0'));
    size_t at = 0;
    for (size_t lf; (lf = t.find('\n', at)) != std::string::npos; at = lf + 1)
        if (lf > at) out += t.substr(at, lf - at) + "|";
    return at < t.size() ? out + t.substr(at) + "|" : out;
}

// The module's lines of the whole file, as mergefiles reads it.
std::string ModuleLines(const std::string& path, int oflag) {
    TextPath name = {path.c_str(), NULL};
    int fh = TextOpen(&name, oflag);
    if (fh == -1) return "(cannot open)";
    long cb = _filelength(fh);
    std::string bytes((size_t)cb + 1, '\0');
    long got = ReadAll(fh, &bytes[0], (size_t)cb);
    _close(fh);
    if (got != cb) return "(read failed)";
    int mode = ScanMode();
    size_t cLineEnds;
    bytes[ScanTextEnd(mode, bytes.data(), (size_t)cb, &cLineEnds)] = '\0';
    bytes.append(63, '\0');   // read beyond the text's NUL
    struct Cut {
        const char* text;
        std::string out;
    } cut = {bytes.data(), ""};
    // The text ends at its first NUL.
    TextLines(mode, bytes.data(), strlen(bytes.data()), [](void* p, size_t iFrom, size_t cbLine) {
        Cut* c = static_cast<Cut*>(p);
        c->out += std::string(c->text + iFrom, cbLine) + "|";
    }, &cut);
    return cut.out;
}

// The text written as lines (each LF ends one), by the run-time and by the module.
std::string RuntimeWrite(const std::string& text) {
    std::string path = PathOf("written-rt.txt");
    int fh = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT, _S_IREAD | _S_IWRITE);
    if (fh == -1) return "(cannot open)";
    for (size_t at = 0; at < text.size(); at += 16384) {
        size_t n = text.size() - at < 16384 ? text.size() - at : 16384;
        if (_write(fh, text.data() + at, (unsigned)n) != (int)n) return "(write failed)";
    }
    _close(fh);
    return Get(path);
}

std::string ModuleWrite(const std::string& text) {
    std::string path = PathOf("written-mod.txt");
    int fh = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fh == -1) return "(cannot open)";
    std::string bytes(2 * text.size() + 2, '\0');
    char* end = &bytes[0];
    for (size_t at = 0; at < text.size();) {
        size_t lf = text.find('\n', at);
        end = TextPutLine(ScanMode(), end, text.data() + at, lf - at);
        at = lf + 1;
    }
    if (WriteAll(fh, bytes.data(), (size_t)(end - &bytes[0])) != 0) return "(write failed)";
    _close(fh);
    return Get(path);
}

std::string Show(const std::string& s) {
    std::string out;
    char hex[8];
    for (size_t i = 0; i < s.size() && i < 80; ++i) {
        unsigned char c = (unsigned char)s[i];
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += (char)c;
        } else {
            sprintf(hex, "\\x%02x", c);
            out += hex;
        }
    }
    if (s.size() > 80) out += "... (" + std::to_string(s.size()) + " bytes)";
    return out;
}

void Compare(const std::string& name, const char* what, const std::string& runtime, const std::string& module) {
    if (runtime == module) {
        printf("ok %s: %s\n", name.c_str(), what);
        return;
    }
    size_t at = 0;
    while (at < runtime.size() && at < module.size() && runtime[at] == module[at]) ++at;
    printf("MISMATCH %s: %s differ at byte %u: run-time \"%s\", module \"%s\"\n", name.c_str(), what, (unsigned)at,
           Show(runtime.substr(at)).c_str(), Show(module.substr(at)).c_str());
    ++g_mismatches;
}

std::string Joined(const std::vector<std::string>& pieces) {
    std::string s;
    for (const std::string& p : pieces) s += std::to_string(p.size()) + ":" + p + "|";
    return s;
}

void Check(const std::string& name, const std::string& raw) {
    std::string path = PathOf("input.txt");
    Put(path, raw);
    Compare(name, "fgets pieces", Joined(RuntimePieces(path)), Joined(ModulePieces(path)));
    std::string module = ModuleLines(path, _O_RDONLY);
    std::string text;
    for (unsigned block : {1u, 512u, 4096u, 65536u, 1u << 20}) {
        text = RuntimeRead(path, block, _O_RDONLY);
        Compare(name, ("lines of _read text, blocks of " + std::to_string(block)).c_str(), Lines(text), module);
    }
    std::string lines = text;
    if (lines.empty() || lines[lines.size() - 1] != '\n') lines += '\n';
    Compare(name, "_write text", RuntimeWrite(lines), ModuleWrite(lines));
    Compare(name, "file unchanged by the reads", raw, Get(path));
}

// A file opened for reading and writing: the text read the same, and the module leaves the
// file as it was (what the run-time leaves is reported).
void CheckReadWrite(const std::string& name, const std::string& raw) {
    std::string path = PathOf("input.txt");
    Put(path, raw);
    std::string module = ModuleLines(path, _O_RDWR);
    Compare(name, "file unchanged by the module", raw, Get(path));
    std::string runtime = Lines(RuntimeRead(path, 65536, _O_RDWR));
    Compare(name, "lines of _read text, read-write", runtime, module);
    std::string after = Get(path);
    printf("note %s: the run-time's read-write open %s the file (%u bytes before, %u after)\n", name.c_str(),
           after == raw ? "left" : "changed", (unsigned)raw.size(), (unsigned)after.size());
}

std::string Lines(size_t count, size_t length) {
    std::string s;
    for (size_t i = 0; i < count; ++i) s += std::string(length, (char)('a' + i % 26)) + "\r\n";
    return s;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        printf("usage: textmode_check FOLDER\n");
        return 100;
    }
    g_folder = argv[1];
    // The scans' form that this processor and system get (the portable build always its own).
    printf("scans: %s\n", ScanMode() == SCAN_SSE2 ? "sse2" : "portable");
    // A CR as the last byte of a read block (of the run-time's stream buffer, of its _read
    // blocks here, of the module's), its LF the first byte of the next; a lone CR there too.
    for (size_t at : {511u, 4095u, 65535u, 131071u}) {
        std::string body;
        while (body.size() < at) body += "C:\\dev\\lib\\some file name.dll\n";
        body.resize(at);
        Check("CR LF split at " + std::to_string(at), body + "\r\nnext\r\n");
        Check("lone CR at " + std::to_string(at), body + "\rnext\r\n");
        Check("CR CR LF at " + std::to_string(at), body + "\r\r\nnext\r\n");
        Check("CR and Ctrl-Z at " + std::to_string(at), body + "\r\x1anext\r\n");
    }
    Check("CR CR LF", "a\r\r\nb\r\r\r\nc\r\n");
    Check("Ctrl-Z first", "\x1a" "a\r\nb\r\n");
    Check("Ctrl-Z last", "a\r\nb\r\n\x1a");
    Check("Ctrl-Z inside a line", "a\r\nb\x1a" "c\r\nd\r\n");
    Check("NUL bytes", std::string("a\0b\r\n\0\r\nc\0\0\n", 12));
    for (size_t n = 258; n <= 261; ++n) {
        Check("piece of " + std::to_string(n), std::string(n, 'x') + "\r\nshort\r\n");
        Check("piece of " + std::to_string(n) + ", CR CR LF", std::string(n, 'x') + "\r\r\nshort\r\n");
        Check("piece of " + std::to_string(n) + ", no line end", std::string(n, 'x'));
    }
    Check("no final line end", "a\r\nb\r\nlast");
    Check("lone CR last", "a\r\nb\r");
    Check("empty file", "");
    Check("many lines", Lines(20000, 37));
    CheckReadWrite("read-write, Ctrl-Z last", "a\r\nb\r\n\x1a");
    CheckReadWrite("read-write, Ctrl-Z inside", "a\r\n\x1a" "b\r\n");
    printf("%d mismatches\n", g_mismatches);
    return g_mismatches;
}
