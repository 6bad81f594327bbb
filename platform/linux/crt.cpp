// The C run-time on Linux: counted memory, sorting, the processor's SSE2, process end, the case-insensitive
// comparisons, and the buffered standard output stream.
#include "internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace skplat {
namespace detail {
namespace {

// Calls that can be made to fail pass their name and arguments to detail::enter first, and the
// fault it returns decides the outcome. Text from fputs and printf gathers in the stream's pending
// string and moves to flushed when fflush succeeds, so the two tell delivered text from text still
// buffered. malloc, realloc and free keep the kBlock count in step with the live blocks.
struct Crt {
    FILE out;
    std::string flushed;
};

Crt& crt() {
    static Crt c;
    // Set on use because reset_crt replaces the whole object; without the flag fflush would leave
    // pending text alone.
    if (!c.out.is_stdout) c.out.is_stdout = true;
    return c;
}

} // namespace

void reset_crt() { crt() = Crt(); }

} // namespace detail

void* malloc(size_t size) {
    detail::Fault f = detail::enter("malloc", std::to_string(size));
    if (f.fail) {
        errno = ENOMEM;
        return nullptr;
    }
    // Size 0 still asks for one byte, so null means failure alone and each success is a block to
    // count.
    void* p = std::malloc(size ? size : 1);
    if (p) detail::track(detail::kBlock, +1);
    return p;
}

void* realloc(void* block, size_t size) {
    detail::Fault f = detail::enter("realloc", std::to_string(size));
    if (f.fail) {
        errno = ENOMEM;
        return nullptr;   // the old block stays as it was
    }
    void* p = std::realloc(block, size ? size : 1);
    // Only a null block adds to the count; resizing keeps one block that is already counted.
    if (p && block == nullptr) detail::track(detail::kBlock, +1);
    return p;
}

void free(void* block) {
    detail::enter("free");
    if (block == nullptr) return;
    detail::track(detail::kBlock, -1);
    std::free(block);
}

int ProcessorHasSse2(void) {
    detail::Fault f = detail::enter("ProcessorHasSse2");
    if (f.fail || std::getenv("SK_SCAN_PORTABLE") != nullptr) return 0;
    return __builtin_cpu_supports("sse2") ? 1 : 0;
}

void exit(int status) {
    detail::enter("exit", std::to_string(status));
    std::fflush(nullptr);
    std::exit(status);
}

FILE* sk_stdout(void) { return &detail::crt().out; }

namespace {
int put(FILE* stream, const char* s, size_t n) {
    if (stream == nullptr) return EOF;
    stream->pending.append(s, n);
    return (int)n;
}
} // namespace

int fputs(const char* s, FILE* stream) {
    detail::Fault f = detail::enter("fputs", s ? s : "(null)");
    if (f.fail || s == nullptr) return EOF;
    return put(stream, s, std::strlen(s)) < 0 ? EOF : 0;
}

int printf(const char* format, ...) {
    detail::Fault f = detail::enter("printf", format ? format : "(null)");
    if (f.fail || format == nullptr) return -1;
    char text[1024];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0) return -1;
    // vsnprintf returns the full length even when it cut the text: for 2000 characters, n becomes
    // 1023, the characters text really holds.
    if ((size_t)n >= sizeof text) n = (int)sizeof text - 1;
    return put(sk_stdout(), text, (size_t)n);
}

int fflush(FILE* stream) {
    detail::Fault f = detail::enter("fflush");
    if (stream == nullptr) return EOF;
    if (stream->is_stdout) {
        if (!f.fail) detail::crt().flushed += stream->pending;
        stream->pending.clear();   // a failed flush loses its text, as a failed device write does
    }
    return f.fail ? EOF : 0;
}

} // namespace skplat

namespace sim {
std::string stdout_flushed() { return skplat::detail::crt().flushed; }
// Adds the text still pending, which no fflush has delivered.
std::string stdout_at_exit() { return skplat::detail::crt().flushed + skplat::detail::crt().out.pending; }
} // namespace sim
