// The run-time's low-level files on the real file system, with its text mode, and the
// file-system calls of the Windows API that go with them.
#include "internal.h"
#include "sim_lowio.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace skplat {
namespace detail {
namespace {

struct Descriptor {
    bool text = true;
    bool ended = false;   // a Ctrl-Z was read: the text ends there
};

struct LowIo {
    std::map<int, Descriptor> open;   // by the system's descriptor
    long room = -1;                   // bytes the disk still takes, -1: no limit
    long opens = 0;                   // _open calls since the reset
    long hook_at = 0;                 // the _open that runs the hook, 0: none
    std::function<void(const std::string&)> hook;
    unsigned next_unique = 0;         // where GetTempFileNameA starts counting
};

LowIo& lowio() {
    static LowIo l;
    return l;
}

long win_error(int e, bool creating) {
    switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return creating ? ERROR_FILE_EXISTS : ERROR_ALREADY_EXISTS;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    default: return ERROR_ACCESS_DENIED;
    }
}

BOOL fail_with(long code) {
    set_last_error(code);
    return FALSE;
}

std::string text(const char* s) { return s ? s : "(null)"; }

// Writes all of data[0..n) to fd, within the disk's room; the bytes written.
size_t put(int fd, const char* data, size_t n) {
    LowIo& l = lowio();
    if (l.room >= 0 && (long)n > l.room) n = (size_t)l.room;
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += (size_t)w;
    }
    if (l.room >= 0) l.room -= (long)done;
    return done;
}

} // namespace

void reset_lowio() {
    LowIo& l = lowio();
    for (auto& d : l.open) ::close(d.first);
    l = LowIo();
}

} // namespace detail

int _open(const char* filename, int oflag, ...) {
    int pmode = _S_IREAD | _S_IWRITE;
    if (oflag & _O_CREAT) {
        va_list ap;
        va_start(ap, oflag);
        pmode = va_arg(ap, int);
        va_end(ap);
    }
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%04x", (unsigned)oflag);
    detail::Fault f = detail::enter("_open", detail::text(filename) + " " + flags);
    detail::LowIo& l = detail::lowio();
    ++l.opens;
    if (l.hook && l.opens == l.hook_at) {
        auto hook = l.hook;
        l.hook = nullptr;
        hook(detail::text(filename));
    }
    if (f.fail) {
        errno = f.error ? (int)f.error : EACCES;
        return -1;
    }
    int access = oflag & 3;
    if (filename == nullptr || access == 3 || ((oflag & _O_TEXT) && (oflag & _O_BINARY))) {
        errno = EINVAL;
        return -1;
    }
    int sysflags = O_CLOEXEC | (access == _O_RDONLY ? O_RDONLY : access == _O_WRONLY ? O_WRONLY : O_RDWR);
    if (oflag & _O_CREAT) sysflags |= O_CREAT;
    if (oflag & _O_TRUNC) sysflags |= O_TRUNC;
    if (oflag & _O_EXCL) sysflags |= O_EXCL;
    if (oflag & _O_APPEND) sysflags |= O_APPEND;
    mode_t mode = (pmode & _S_IWRITE) ? 0666 : 0444;
    int fd = ::open(filename, sysflags, mode);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {   // the run-time opens no folders
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    detail::Descriptor d;
    d.text = !(oflag & _O_BINARY);
    l.open[fd] = d;
    detail::track(detail::kFile, +1);
    return fd;
}

int _close(int fd) {
    detail::Fault f = detail::enter("_close", std::to_string(fd));
    detail::LowIo& l = detail::lowio();
    auto it = l.open.find(fd);
    if (it == l.open.end()) {
        errno = EBADF;
        return -1;
    }
    l.open.erase(it);
    detail::track(detail::kFile, -1);
    int rc = ::close(fd);
    if (f.fail) {   // the descriptor is gone all the same, as a failed close leaves it
        errno = f.error ? (int)f.error : EIO;
        return -1;
    }
    return rc == 0 ? 0 : -1;
}

long _filelength(int fd) {
    detail::Fault f = detail::enter("_filelength", std::to_string(fd));
    if (f.fail) {
        errno = f.error ? (int)f.error : EBADF;
        return -1;
    }
    struct stat st;
    if (detail::lowio().open.count(fd) == 0 || ::fstat(fd, &st) != 0) {
        errno = EBADF;
        return -1;
    }
    return (long)st.st_size;
}

int _read(int fd, void* buffer, unsigned int count) {
    detail::Fault f = detail::enter("_read", std::to_string(fd) + " " + std::to_string(count));
    if (f.fail) {
        errno = f.error ? (int)f.error : EIO;
        return -1;
    }
    auto it = detail::lowio().open.find(fd);
    if (it == detail::lowio().open.end() || buffer == nullptr || count > (unsigned)INT_MAX) {
        errno = it == detail::lowio().open.end() ? EBADF : EINVAL;
        return -1;
    }
    detail::Descriptor& d = it->second;
    if (d.ended || count == 0) return 0;
    char* buf = (char*)buffer;
    size_t n = 0;
    while (n < count) {
        ssize_t r = ::read(fd, buf + n, count - n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        n += (size_t)r;
    }
    if (!d.text) return (int)n;
    // The text ends at the first Ctrl-Z; later reads give nothing.
    if (const char* z = (const char*)std::memchr(buf, 26, n)) {
        d.ended = true;
        ::lseek(fd, (off_t)(z - buf) - (off_t)n, SEEK_CUR);
        n = (size_t)(z - buf);
    }
    // CR LF becomes LF; a lone CR stays. A CR that ends what was read: the next byte decides.
    size_t out = 0;
    for (size_t i = 0; i < n;) {
        const char* cr = (const char*)std::memchr(buf + i, '\r', n - i);
        size_t upto = cr ? (size_t)(cr - buf) : n;
        if (out != i) std::memmove(buf + out, buf + i, upto - i);
        out += upto - i;
        if (!cr) break;
        i = upto + 1;
        char c = '\r';
        if (i < n) {
            if (buf[i] == '\n') {
                c = '\n';
                ++i;
            }
        } else if (!d.ended) {
            char next;
            ssize_t r = ::read(fd, &next, 1);
            if (r == 1 && next == '\n')
                c = '\n';
            else if (r == 1)
                ::lseek(fd, -1, SEEK_CUR);
        }
        buf[out++] = c;
    }
    return (int)out;
}

int _write(int fd, const void* buffer, unsigned int count) {
    detail::Fault f = detail::enter("_write", std::to_string(fd) + " " + std::to_string(count));
    if (f.fail) {
        errno = f.error ? (int)f.error : ENOSPC;
        return -1;
    }
    auto it = detail::lowio().open.find(fd);
    if (it == detail::lowio().open.end() || (buffer == nullptr && count > 0) || count > (unsigned)INT_MAX) {
        errno = it == detail::lowio().open.end() ? EBADF : EINVAL;
        return -1;
    }
    if (count == 0) return 0;
    const char* src = (const char*)buffer;
    if (!it->second.text) {
        size_t done = detail::put(fd, src, count);
        if (done == 0) {
            errno = ENOSPC;
            return -1;
        }
        return (int)done;
    }
    // LF becomes CR LF, a piece at a time; what reached the disk is counted in the caller's
    // bytes whose translation reached it whole.
    char piece[65536 + 2];
    size_t used = 0, whole = 0, pending = 0;   // pending: source bytes in `piece`
    size_t i = 0;
    for (;;) {
        if (i == count || used >= 65536) {
            if (used > 0) {
                size_t done = detail::put(fd, piece, used);
                if (done < used) {
                    size_t reached = 0;
                    for (size_t j = whole; j < whole + pending; ++j) {
                        reached += src[j] == '\n' ? 2 : 1;
                        if (reached > done) break;
                        ++whole;
                    }
                    if (whole == 0) {
                        errno = ENOSPC;
                        return -1;
                    }
                    return (int)whole;
                }
                whole += pending;
                used = pending = 0;
            }
            if (i == count) break;
        }
        // The bytes up to the next LF, as many as the piece has room for, go in whole.
        size_t room = 65536 - used;
        size_t span = count - i < room ? count - i : room;
        const char* nl = (const char*)std::memchr(src + i, '\n', span);
        size_t run = nl ? (size_t)(nl - (src + i)) : span;
        std::memcpy(piece + used, src + i, run);
        used += run;
        pending += run;
        i += run;
        if (nl) {
            piece[used++] = '\r';
            piece[used++] = '\n';
            ++pending;
            ++i;
        }
    }
    return (int)count;
}

int _commit(int fd) {
    detail::Fault f = detail::enter("_commit", std::to_string(fd));
    if (f.fail) {
        errno = f.error ? (int)f.error : EIO;
        return -1;
    }
    if (detail::lowio().open.count(fd) == 0) {
        errno = EBADF;
        return -1;
    }
    return ::fsync(fd) == 0 ? 0 : -1;
}

BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
    detail::Fault f = detail::enter("MoveFileExA", detail::text(lpExistingFileName) + " " +
                                                       detail::text(lpNewFileName) + " " + std::to_string(dwFlags));
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_ACCESS_DENIED);
    if (lpExistingFileName == nullptr || lpNewFileName == nullptr) return detail::fail_with(ERROR_INVALID_PARAMETER);
    int rc = (dwFlags & MOVEFILE_REPLACE_EXISTING)
                 ? ::rename(lpExistingFileName, lpNewFileName)
                 : ::renameat2(AT_FDCWD, lpExistingFileName, AT_FDCWD, lpNewFileName, RENAME_NOREPLACE);
    if (rc != 0) return detail::fail_with(detail::win_error(errno, false));
    return TRUE;
}

BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
    detail::Fault f =
        detail::enter("MoveFileA", detail::text(lpExistingFileName) + " " + detail::text(lpNewFileName));
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_ACCESS_DENIED);
    if (lpExistingFileName == nullptr || lpNewFileName == nullptr) return detail::fail_with(ERROR_INVALID_PARAMETER);
    if (::renameat2(AT_FDCWD, lpExistingFileName, AT_FDCWD, lpNewFileName, RENAME_NOREPLACE) != 0)
        return detail::fail_with(detail::win_error(errno, false));
    return TRUE;
}

BOOL DeleteFileA(LPCSTR lpFileName) {
    detail::Fault f = detail::enter("DeleteFileA", detail::text(lpFileName));
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_ACCESS_DENIED);
    if (lpFileName == nullptr) return detail::fail_with(ERROR_INVALID_PARAMETER);
    if (::unlink(lpFileName) != 0) return detail::fail_with(detail::win_error(errno, false));
    return TRUE;
}

UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName) {
    detail::Fault f = detail::enter("GetTempFileNameA", detail::text(lpPathName) + " " +
                                                            detail::text(lpPrefixString) + " " + std::to_string(uUnique));
    if (f.fail) return (UINT)detail::fail_with(f.error ? f.error : ERROR_ACCESS_DENIED);
    if (lpPathName == nullptr || lpTempFileName == nullptr) return (UINT)detail::fail_with(ERROR_INVALID_PARAMETER);
    std::string dir = lpPathName;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    std::string prefix = lpPrefixString ? std::string(lpPrefixString).substr(0, 3) : std::string();
    if (dir.size() + prefix.size() + 8 >= MAX_PATH) return (UINT)detail::fail_with(ERROR_FILENAME_EXCED_RANGE);
    auto name = [&](unsigned n) {
        char num[8];
        std::snprintf(num, sizeof num, "%04X", n & 0xFFFFu);
        return dir + prefix + num + ".tmp";
    };
    if (uUnique != 0) {
        std::strcpy(lpTempFileName, name(uUnique).c_str());
        return uUnique & 0xFFFFu;
    }
    detail::LowIo& l = detail::lowio();
    for (unsigned tries = 0; tries < 0xFFFFu; ++tries) {
        unsigned n = (l.next_unique++ % 0xFFFFu) + 1;   // 1 to FFFF
        std::string path = name(n);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            std::strcpy(lpTempFileName, path.c_str());
            return n;
        }
        if (errno != EEXIST) return (UINT)detail::fail_with(detail::win_error(errno, true));
    }
    return (UINT)detail::fail_with(ERROR_FILE_EXISTS);
}

DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart) {
    detail::Fault f = detail::enter("GetFullPathNameA", detail::text(lpFileName));
    if (f.fail) return (DWORD)detail::fail_with(f.error ? f.error : ERROR_ACCESS_DENIED);
    if (lpFileName == nullptr || *lpFileName == '\0') return (DWORD)detail::fail_with(ERROR_INVALID_PARAMETER);
    std::string full = lpFileName;
    if (full[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return (DWORD)detail::fail_with(detail::win_error(errno, false));
        full = std::string(cwd) + (std::string(cwd) == "/" ? "" : "/") + full;
    }
    if (full.size() + 1 > nBufferLength || lpBuffer == nullptr) return (DWORD)(full.size() + 1);
    std::memcpy(lpBuffer, full.c_str(), full.size() + 1);
    if (lpFilePart) {
        size_t slash = full.rfind('/');
        *lpFilePart = slash + 1 < full.size() ? lpBuffer + slash + 1 : nullptr;
    }
    return (DWORD)full.size();
}

} // namespace skplat

namespace sim {

void set_disk_room(long bytes) { skplat::detail::lowio().room = bytes < 0 ? -1 : bytes; }

void before_open(int nth, std::function<void(const std::string& path)> action) {
    skplat::detail::LowIo& l = skplat::detail::lowio();
    l.hook_at = l.opens + (nth < 1 ? 1 : nth);
    l.hook = std::move(action);
}

} // namespace sim
