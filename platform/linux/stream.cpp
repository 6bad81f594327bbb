// Stream files of the run-time on Linux: buffered reading from the real file system, with
// the text mode's translation done as the lines are handed out rather than per byte.
#include "internal.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skplat {
namespace {

const size_t kBufferSize = 64 * 1024;

// Text mode on the bytes just read into buf[from, total): the first Ctrl-Z ends the text.
// A CR at the very end is held back until the next read shows whether an LF follows it, so
// that a CR LF pair always lies whole in the buffer; fgets drops the pair's CR as it hands
// the line out (within a line, only a CR just before its LF can be one). Returns the number
// of bytes now in the buffer.
size_t translate(FILE* stream, size_t from, size_t total) {
    char* buf = stream->buf;
    if (void* z = std::memchr(buf + from, 26, total - from)) {
        total = (size_t)((char*)z - buf);
        stream->at_end = true;
    }
    if (total > 0 && buf[total - 1] == '\r' && !stream->at_end) {
        stream->held_cr = true;
        --total;
    }
    return total;
}

// Reads the next piece of the file into the empty buffer. False once nothing more can come.
bool refill(FILE* stream) {
    if (stream->at_end) return false;
    size_t from = 0;
    if (stream->held_cr) {
        stream->buf[0] = '\r';
        stream->held_cr = false;
        from = 1;
    }
    ssize_t n;
    do {
        n = ::read(stream->fd, stream->buf + from, kBufferSize - from);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        stream->error = true;
        stream->at_end = true;
        n = 0;
    } else if (n == 0) {
        stream->at_end = true;
    }
    size_t total = from + (size_t)n;
    stream->pos = 0;
    stream->len = stream->text ? translate(stream, from, total) : total;
    return true;
}

} // namespace

FILE* fopen(const char* filename, const char* mode) {
    detail::Fault f = detail::enter("fopen", std::string(filename ? filename : "(null)") + " " +
                                                 (mode ? mode : "(null)"));
    if (f.fail) {
        errno = f.error ? (int)f.error : EACCES;
        return nullptr;
    }
    if (filename == nullptr || mode == nullptr || mode[0] != 'r') {
        errno = EINVAL;
        return nullptr;
    }
    bool text = true;
    for (const char* m = mode + 1; *m; ++m) {
        if (*m == 'b') text = false;
        else if (*m == 't') text = true;
        else {
            errno = EINVAL;   // only reading is provided
            return nullptr;
        }
    }
    int fd = ::open(filename, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOTDIR || errno == ENAMETOOLONG || errno == ELOOP) errno = ENOENT;
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EACCES;   // the run-time cannot open a directory as a file
        return nullptr;
    }
    char* buf = (char*)std::malloc(kBufferSize);
    if (buf == nullptr) {
        ::close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    FILE* stream = new FILE;
    stream->fd = fd;
    stream->text = text;
    stream->buf = buf;
    detail::track(detail::kFile, +1);
    return stream;
}

char* fgets(char* s, int count, FILE* stream) {
    detail::Fault f = detail::enter("fgets");
    if (stream == nullptr || s == nullptr || count <= 0 || stream->fd < 0) return nullptr;
    if (f.fail) {
        stream->error = true;
        return nullptr;
    }
    size_t room = (size_t)count - 1;
    // The usual call: a whole text-mode line lies in the buffer and fits. One search, one
    // copy; anything else takes the general path below.
    if (stream->text && stream->pos < stream->len && room > 0) {
        const char* src = stream->buf + stream->pos;
        size_t avail = stream->len - stream->pos;
        const char* nl = (const char*)std::memchr(src, '\n', avail < room + 1 ? avail : room + 1);
        if (nl != nullptr) {
            size_t raw = (size_t)(nl - src) + 1;
            size_t line = raw >= 2 && nl[-1] == '\r' ? raw - 1 : raw;
            if (line <= room) {
                std::memcpy(s, src, line);
                s[line - 1] = '\n';
                s[line] = '\0';
                stream->pos += raw;
                return s;
            }
        }
    }
    size_t got = 0;
    bool failed = false;
    while (got < room) {
        if (stream->pos == stream->len) {
            bool was_error = stream->error;
            if (!refill(stream)) break;
            if (stream->error && !was_error) failed = true;
            continue;
        }
        size_t avail = stream->len - stream->pos;
        size_t want = room - got;
        const char* src = stream->buf + stream->pos;
        if (!stream->text) {
            if (avail > want) avail = want;
            const char* nl = (const char*)std::memchr(src, '\n', avail);
            size_t take = nl ? (size_t)(nl - src) + 1 : avail;
            std::memcpy(s + got, src, take);
            got += take;
            stream->pos += take;
            if (nl) break;
            continue;
        }
        // Text mode: a CR LF pair is two bytes here and one in the line, so the LF is
        // looked for one byte further than the room.
        size_t look = avail < want + 1 ? avail : want + 1;
        const char* nl = (const char*)std::memchr(src, '\n', look);
        if (nl != nullptr) {
            size_t raw = (size_t)(nl - src) + 1;
            bool pair = raw >= 2 && nl[-1] == '\r';
            size_t line = pair ? raw - 1 : raw;
            if (line <= want) {
                std::memcpy(s + got, src, line);
                if (pair) s[got + line - 1] = '\n';
                got += line;
                stream->pos += raw;
                break;
            }
            // The LF does not fit: neither does it end this piece.
        }
        size_t take = avail < want ? avail : want;
        std::memcpy(s + got, src, take);
        got += take;
        stream->pos += take;
    }
    if (failed) return nullptr;
    if (got == 0 && room > 0) return nullptr;
    s[got] = '\0';
    return s;
}

int fclose(FILE* stream) {
    detail::Fault f = detail::enter("fclose");
    if (stream == nullptr || stream->fd < 0) {
        errno = EINVAL;
        return EOF;
    }
    ::close(stream->fd);   // the stream goes even when the close reports a failure
    std::free(stream->buf);
    delete stream;
    detail::track(detail::kFile, -1);
    return f.fail ? EOF : 0;
}

} // namespace skplat
