// The run-time's low-level files on the real file system, in binary mode, and the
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
#include <set>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

namespace skplat {
namespace detail {
namespace {

// Carries out the run-time's and the Windows API's file calls on Linux descriptors. A handle is
// the descriptor's number cast to a pointer, so both families share the one set of open files and
// can work on the same file. A typical call passes through enter, which may inject a failure, then
// checks that set, then acts. Writes go through put, which charges the simulated disk room, and
// the durable_ functions are told before bytes change and after a flush succeeds. Hooks, limits
// and pretended sizes live in one LowIo, which reset_lowio replaces after closing what is still
// open.
struct LowIo {
    std::set<int> open;               // the system's descriptors
    long room = -1;                   // bytes the disk still takes, -1: no limit
    long opens = 0;                   // _open calls since the reset
    long hook_at = 0;                 // the _open that runs the hook, 0: none
    // Gets the file's name and is cleared before it runs, so it fires once.
    std::function<void(const std::string&)> hook;
    std::map<std::string, unsigned long long> pretended;   // sizes by path, for opens to come
    std::map<int, unsigned long long> pretended_fd;        // ... and of the files open
    unsigned long long slept = 0;                          // ms that Sleep was asked for
    long sleeps = 0;
    // Compared with sleeps, so it is a count since the reset, not a distance from the time it was
    // set.
    long sleep_hook_at = 0;
    std::function<void()> sleep_hook;
    bool held_by_another = false;   // a lock was refused for another's since the last Sleep
    bool real_flush = false;        // flushes reach the real disk (sim::real_flush)
    bool real_lock_waits = true;    // a Sleep for another's lock waits in real time too
};

LowIo& lowio() {
    static LowIo l;
    return l;
}

std::string text(const char* s) { return s ? s : "(null)"; }

// The size that the file reports: a pretended one, or its own; false when it cannot be told.
bool reported_size(int fd, unsigned long long* size) {
    LowIo& l = lowio();
    auto p = l.pretended_fd.find(fd);
    // A pretended size wins without a look at the open set; that holds because closing a file
    // erases its entry here.
    if (p != l.pretended_fd.end()) {
        *size = p->second;
        return true;
    }
    struct stat st;
    if (l.open.count(fd) == 0 || ::fstat(fd, &st) != 0) return false;
    *size = (unsigned long long)st.st_size;
    return true;
}

// The file's size, -1 when it cannot be told.
off_t size_of(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

// Writes all of data[0..n) to fd at its current place, as far as the disk's room takes the
// bytes by which the file grows; the bytes written.
size_t put(int fd, const char* data, size_t n) {
    LowIo& l = lowio();
    if (l.room >= 0) {
        off_t at = ::lseek(fd, 0, SEEK_CUR), size = size_of(fd);
        if (at >= 0 && size >= 0) {
            // Only bytes past the end use room. At offset 90 of a 100-byte file, 20 bytes grow it
            // by 10; with room for 4, n drops by 6 to 14 and the file ends at 104.
            off_t grows = at + (off_t)n > size ? at + (off_t)n - (at > size ? at : size) : 0;
            if (grows > l.room) n -= (size_t)(grows - l.room);
        }
    }
    // The charge is taken from the size measured before and after, so overwriting costs nothing
    // and a short write costs only what it added.
    off_t before = l.room >= 0 ? size_of(fd) : 0;
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, data + done, n - done);
        // A signal before any byte was written is no failure. Any other error ends the loop, and
        // the caller sees it only as a short count.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += (size_t)w;
    }
    if (l.room >= 0) {
        off_t after = size_of(fd);
        if (after > before) l.room -= (long)(after - before);
        if (l.room < 0) l.room = 0;
    }
    return done;
}

} // namespace

bool is_open_file(int fd) { return lowio().open.count(fd) != 0; }

// Takes over a descriptor that is already open. Unlike adopt_file it looks up no pretended size.
HANDLE register_handle(int fd) {
    lowio().open.insert(fd);
    track(kFile, +1);
    return (HANDLE)(intptr_t)fd;
}

int open_mode(int oflag, va_list ap) {
    return (oflag & _O_CREAT) ? va_arg(ap, int) : _S_IREAD | _S_IWRITE;
}

std::string open_flags_text(int oflag) {
    char flags[16];
    std::snprintf(flags, sizeof flags, " 0x%04x", (unsigned)oflag);
    return flags;
}

HANDLE adopt_file(int fd, const std::string& path) {
    LowIo& l = lowio();
    l.open.insert(fd);
    // The look-up is by exact text: the path must be spelled as it was given to pretend_size.
    auto pretended = l.pretended.find(path);
    if (pretended != l.pretended.end()) l.pretended_fd[fd] = pretended->second;
    track(kFile, +1);
    return (HANDLE)(intptr_t)fd;
}

void room_back(long bytes) {
    LowIo& l = lowio();
    // Without a limit room is -1, and adding to that would turn "no limit" into a real limit.
    if (l.room < 0) return;
    l.room += bytes;
    // Stops at 0, since a negative room would read as no limit at all.
    if (l.room < 0) l.room = 0;
}

long file_error(int err) {
    switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC: return ERROR_DISK_FULL;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBADF: return ERROR_INVALID_HANDLE;
    // Whatever has no closer match, EACCES and EPERM among them, is reported as access denied.
    default: return ERROR_ACCESS_DENIED;
    }
}

void reset_lowio() {
    LowIo& l = lowio();
    for (int fd : l.open) ::close(fd);
    // Settings go too: hooks, pretended sizes and the disk limit vanish, and real_lock_waits is on
    // again.
    l = LowIo();
}

int disk_flush(int fd) {
    if (lowio().real_flush) return ::fsync(fd);
    return ::fcntl(fd, F_GETFD) == -1 ? -1 : 0;   // the descriptor's own errors still show
}

} // namespace detail

int _open(const char* filename, int oflag, ...) {
    va_list ap;
    va_start(ap, oflag);
    int pmode = detail::open_mode(oflag, ap);
    va_end(ap);
    detail::Fault f = detail::enter("_open", detail::text(filename) + detail::open_flags_text(oflag));
    detail::LowIo& l = detail::lowio();
    // Counted before the outcome is known, so a call that fails also moves before_open's count on.
    ++l.opens;
    if (l.hook && l.opens == l.hook_at) {
        // The hook is copied and cleared first, so it may itself call _open or set a new hook. It
        // runs before the file is touched, and even when this call is about to fail.
        auto hook = l.hook;
        l.hook = nullptr;
        hook(detail::text(filename));
    }
    if (f.fail) {
        errno = f.error ? (int)f.error : EACCES;
        return -1;
    }
    int access = oflag & 3;
    // Binary mode only: the run-time's text mode (its default) is not provided, so that a
    // call that would get it on Windows fails here rather than reading other bytes.
    if (filename == nullptr || access == 3 || (oflag & _O_TEXT) || !(oflag & _O_BINARY)) {
        errno = EINVAL;
        return -1;
    }
    int sysflags = O_CLOEXEC | (access == _O_RDONLY ? O_RDONLY : access == _O_WRONLY ? O_WRONLY : O_RDWR);
    if (oflag & _O_CREAT) sysflags |= O_CREAT;
    if (oflag & _O_TRUNC) sysflags |= O_TRUNC;
    if (oflag & _O_EXCL) sysflags |= O_EXCL;
    if (oflag & _O_APPEND) sysflags |= O_APPEND;
    // Only the write bit of pmode matters: without it a new file is read-only for everyone. The
    // process's umask narrows the mode further.
    mode_t mode = (pmode & _S_IWRITE) ? 0666 : 0444;
    bool existed = true;
    if (detail::durable_tracking()) {
        struct stat before;
        // This must be asked before the open, because O_CREAT would make the file and hide that it
        // was new.
        existed = ::stat(filename, &before) == 0;
        // Truncation happens inside open itself, so the old contents must be announced as changing
        // beforehand.
        if (existed && (oflag & _O_TRUNC) && access != _O_RDONLY) detail::durable_change_path(filename);
    }
    int fd = ::open(filename, sysflags, mode);
    // errno is left as the system set it.
    if (fd < 0) return -1;
    struct stat st;
    // Linux opens a folder for reading without complaint, so it has to be turned away after the
    // fact.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {   // the run-time opens no folders
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    l.open.insert(fd);
    detail::durable_open(fd, filename, !existed);
    // The size is fixed to the descriptor now; a later pretend_size affects only later opens.
    auto pretended = l.pretended.find(filename);
    if (pretended != l.pretended.end()) l.pretended_fd[fd] = pretended->second;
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
    // The system reuses descriptor numbers, so a stale entry would give its size to the next file
    // opened under this one.
    l.pretended_fd.erase(fd);
    detail::durable_close(fd);
    detail::track(detail::kFile, -1);
    int rc = ::close(fd);
    if (f.fail) {   // the descriptor is gone all the same, as a failed close leaves it
        errno = f.error ? (int)f.error : EIO;
        return -1;
    }
    return rc == 0 ? 0 : -1;
}

int _read(int fd, void* buffer, unsigned int count) {
    detail::Fault f = detail::enter("_read", std::to_string(fd) + " " + std::to_string(count));
    if (f.fail) {
        errno = f.error ? (int)f.error : EIO;
        return -1;
    }
    auto it = detail::lowio().open.find(fd);
    // The result is an int, so a count above INT_MAX could not be reported.
    if (it == detail::lowio().open.end() || buffer == nullptr || count > (unsigned)INT_MAX) {
        errno = it == detail::lowio().open.end() ? EBADF : EINVAL;
        return -1;
    }
    if (count == 0) return 0;
    char* buf = (char*)buffer;
    size_t n = 0;
    // Reads on until the count is met or the file ends, so a short result means the end of the
    // file.
    while (n < count) {
        ssize_t r = ::read(fd, buf + n, count - n);
        if (r < 0 && errno == EINTR) continue;
        // Bytes read before the error are in the buffer but are not reported.
        if (r < 0) return -1;
        if (r == 0) break;
        n += (size_t)r;
    }
    return (int)n;
}

int _write(int fd, const void* buffer, unsigned int count) {
    detail::Fault f = detail::enter("_write", std::to_string(fd) + " " + std::to_string(count));
    if (f.fail) {
        errno = f.error ? (int)f.error : ENOSPC;
        return -1;
    }
    auto it = detail::lowio().open.find(fd);
    // A null buffer is accepted only with a count of 0, which then writes nothing.
    if (it == detail::lowio().open.end() || (buffer == nullptr && count > 0) || count > (unsigned)INT_MAX) {
        errno = it == detail::lowio().open.end() ? EBADF : EINVAL;
        return -1;
    }
    if (count == 0) return 0;
    // Must come before put, while the file still holds its old bytes.
    detail::durable_change(fd);
    if (f.torn) {   // the process ends halfway through the write
        // An odd count rounds down: of 7 bytes, 3 are written.
        detail::put(fd, (const char*)buffer, count / 2);
        detail::die();
    }
    size_t done = detail::put(fd, (const char*)buffer, count);
    // A partial write is a success with a short count: if 10 bytes would grow the file by 10 and
    // there is room for 4, the result is 4. Only when nothing was written does the call fail, as a
    // full disk whatever the cause.
    if (done == 0) {
        errno = ENOSPC;
        return -1;
    }
    return (int)done;
}

long _lseek(int fd, long offset, int origin) {
    detail::Fault f = detail::enter("_lseek", std::to_string(fd) + " " + std::to_string(offset) + " " +
                                                  std::to_string(origin));
    if (f.fail) {
        errno = f.error ? (int)f.error : EINVAL;
        return -1;
    }
    if (detail::lowio().open.count(fd) == 0) {
        errno = EBADF;
        return -1;
    }
    if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) {
        errno = EINVAL;
        return -1;
    }
    off_t at = ::lseek(fd, (off_t)offset, origin);
    if (at < 0) return -1;
    // long has 32 bits on Windows but may have 64 here, so positions that it could not hold there
    // are refused.
    if (at > 0x7FFFFFFF) {
        errno = EINVAL;
        return -1;
    }
    return (long)at;
}

int _chsize(int fd, long size) {
    detail::Fault f = detail::enter("_chsize", std::to_string(fd) + " " + std::to_string(size));
    if (f.fail) {
        errno = f.error ? (int)f.error : ENOSPC;
        return -1;
    }
    detail::LowIo& l = detail::lowio();
    if (l.open.count(fd) == 0) {
        errno = EBADF;
        return -1;
    }
    if (size < 0) {
        errno = EINVAL;
        return -1;
    }
    off_t old = detail::size_of(fd);
    if (old < 0) return -1;
    // Told only when the size really changes, and before it does.
    if ((off_t)size != old) detail::durable_change(fd);
    if ((off_t)size > old) {
        // The space is taken on the disk, not merely promised: a full disk shows here.
        if (l.room >= 0 && (off_t)size - old > l.room) {
            errno = ENOSPC;
            return -1;
        }
        // posix_fallocate returns its error rather than setting errno, hence e.
        int e = ::posix_fallocate(fd, old, (off_t)size - old);
        if (e != 0) {
            ::ftruncate(fd, old);
            // Set after the truncation that takes back a partly done growth, because that call may
            // change errno itself.
            errno = e;
            return -1;
        }
        if (l.room >= 0) l.room -= (long)((off_t)size - old);
    } else if ((off_t)size < old) {
        if (::ftruncate(fd, (off_t)size) != 0) return -1;
        // A cut gives its bytes back: from 100 to 30, the room grows by 70.
        if (l.room >= 0) l.room += (long)(old - (off_t)size);
    }
    return 0;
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
    // The order matters: only bytes that a successful flush covers may be recorded as surviving a
    // loss of power.
    if (detail::disk_flush(fd) != 0) return -1;
    detail::durable_flush(fd);
    return 0;
}

int _unlink(const char* filename) {
    detail::Fault f = detail::enter("_unlink", detail::text(filename));
    if (f.fail) {
        errno = f.error ? (int)f.error : EACCES;
        return -1;
    }
    if (filename == nullptr) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    // Asked before the unlink, since afterwards the name is gone. The bytes are freed only with
    // the last hard link, and lstat keeps a symbolic link from being taken for the file it points
    // to.
    bool last = ::lstat(filename, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
    if (::unlink(filename) != 0) return -1;
    if (last) detail::durable_removed(st.st_dev, st.st_ino);
    detail::LowIo& l = detail::lowio();
    if (l.room >= 0 && last) l.room += (long)st.st_size;   // the disk takes the room back
    return 0;
}

// Gives the same number back, not a second handle: closing either one closes both. An injected
// failure reports EBADF whatever its code.
intptr_t _get_osfhandle(int fd) {
    detail::Fault f = detail::enter("_get_osfhandle", std::to_string(fd));
    if (f.fail || detail::lowio().open.count(fd) == 0) {
        errno = EBADF;
        return -1;
    }
    return (intptr_t)fd;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    int fd = (int)(intptr_t)hFile;
    detail::Fault f = detail::enter("GetFileSize", std::to_string(fd));
    unsigned long long size;
    if (f.fail || !detail::reported_size(fd, &size)) {
        detail::set_last_error(f.error ? f.error : ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    // A size of 5 GiB, 5368709120, splits into high 1 and low 1073741824. A caller that passes no
    // pointer gets the low half alone.
    if (lpFileSizeHigh != nullptr) *lpFileSizeHigh = (DWORD)(size >> 32);
    // Needed because a low half of 0xFFFFFFFF is a valid answer that equals INVALID_FILE_SIZE; the
    // last error is what tells the two apart.
    detail::set_last_error(NO_ERROR);
    return (DWORD)size;
}

namespace detail {
namespace {

// The descriptor of a handle of CreateFileW, -1 (ERROR_INVALID_HANDLE) when it is not open.
int handle_fd(HANDLE h) {
    int fd = (int)(intptr_t)h;
    if (h == INVALID_HANDLE_VALUE || lowio().open.count(fd) == 0) {
        set_last_error(ERROR_INVALID_HANDLE);
        return -1;
    }
    return fd;
}

// Returns FALSE so that a caller can set the error and leave in one statement.
BOOL fail_with(long code) {
    set_last_error(code);
    return FALSE;
}

} // namespace
} // namespace detail

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
    detail::Fault f = detail::enter("ReadFile", std::to_string((intptr_t)hFile) + " " +
                                                    std::to_string(nNumberOfBytesToRead));
    // Cleared before any check, so the calls that fail leave 0 rather than an old count.
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_READ_FAULT);
    int fd = detail::handle_fd(hFile);
    if (fd < 0) return FALSE;
    // Only synchronous reads at the file's current position are supported, so an OVERLAPPED is
    // refused.
    if (lpBuffer == nullptr || lpNumberOfBytesRead == nullptr || lpOverlapped != nullptr)
        return detail::fail_with(ERROR_INVALID_PARAMETER);
    char* buf = (char*)lpBuffer;
    DWORD n = 0;
    while (n < nNumberOfBytesToRead) {
        ssize_t r = ::read(fd, buf + n, nNumberOfBytesToRead - n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return detail::fail_with(detail::file_error(errno));
        // The end of the file is no error: the call returns TRUE with a short count, or with 0.
        if (r == 0) break;
        n += (DWORD)r;
    }
    *lpNumberOfBytesRead = n;
    return TRUE;
}

BOOL WriteFile(HANDLE hFile, const void* lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
    detail::Fault f = detail::enter("WriteFile", std::to_string((intptr_t)hFile) + " " +
                                                     std::to_string(nNumberOfBytesToWrite));
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_DISK_FULL);
    int fd = detail::handle_fd(hFile);
    if (fd < 0) return FALSE;
    if ((lpBuffer == nullptr && nNumberOfBytesToWrite > 0) || lpNumberOfBytesWritten == nullptr ||
        lpOverlapped != nullptr)
        return detail::fail_with(ERROR_INVALID_PARAMETER);
    // Comes after all argument checks, so a refused call marks no file as changed.
    if (nNumberOfBytesToWrite > 0) detail::durable_change(fd);
    if (f.torn) {   // the process ends halfway through the write
        detail::put(fd, (const char*)lpBuffer, nNumberOfBytesToWrite / 2);
        detail::die();
    }
    size_t done = nNumberOfBytesToWrite ? detail::put(fd, (const char*)lpBuffer, nNumberOfBytesToWrite) : 0;
    *lpNumberOfBytesWritten = (DWORD)done;
    // Stricter than _write: a partial write fails, though the count already stored tells how much
    // got through.
    if (done < nNumberOfBytesToWrite) return detail::fail_with(ERROR_DISK_FULL);
    return TRUE;
}

// Makes the current position the file's end, cutting or extending it; callers move the position
// there first.
BOOL SetEndOfFile(HANDLE hFile) {
    detail::Fault f = detail::enter("SetEndOfFile", std::to_string((intptr_t)hFile));
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_DISK_FULL);
    int fd = detail::handle_fd(hFile);
    if (fd < 0) return FALSE;
    off_t at = ::lseek(fd, 0, SEEK_CUR), old = detail::size_of(fd);
    if (at < 0 || old < 0) return detail::fail_with(detail::file_error(errno));
    if (at != old) detail::durable_change(fd);
    if (at > old) {
        detail::LowIo& l = detail::lowio();
        // Checked before any space is allocated, so a full simulated disk leaves the file as it
        // was.
        if (l.room >= 0 && at - old > l.room) return detail::fail_with(ERROR_DISK_FULL);
        int e = ::posix_fallocate(fd, old, at - old);
        if (e != 0) {
            ::ftruncate(fd, old);
            return detail::fail_with(detail::file_error(e));
        }
    } else if (at < old && ::ftruncate(fd, at) != 0) {
        return detail::fail_with(detail::file_error(errno));
    }
    // Works both ways: with room 100, growing from 50 to 80 passes -30 and leaves 70, while
    // cutting from 80 to 50 passes 30.
    detail::room_back((long)(old - at));
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
    detail::Fault f = detail::enter("FlushFileBuffers", std::to_string((intptr_t)hFile));
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_WRITE_FAULT);
    int fd = detail::handle_fd(hFile);
    if (fd < 0) return FALSE;
    // A failed flush returns before durable_flush, so the file's changes stay open to loss.
    if (detail::disk_flush(fd) != 0) return detail::fail_with(detail::file_error(errno));
    detail::durable_flush(fd);
    return TRUE;
}

BOOL CloseHandle(HANDLE hObject) {
    detail::Fault f = detail::enter("CloseHandle", std::to_string((intptr_t)hObject));
    int fd = detail::handle_fd(hObject);
    if (fd < 0) return FALSE;
    detail::LowIo& l = detail::lowio();
    l.open.erase(fd);
    l.pretended_fd.erase(fd);
    detail::durable_close(fd);
    detail::track(detail::kFile, -1);
    ::close(fd);
    // An injected failure is reported only now, after the descriptor is closed and uncounted, so
    // the caller must not close it again.
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_INVALID_HANDLE);
    return TRUE;
}

namespace detail {
namespace {

// A lock's (or unlock's) range on the open file description of fd.
BOOL range_lock(const char* call, HANDLE hFile, DWORD offLow, DWORD offHigh, DWORD lenLow, DWORD lenHigh,
                short type) {
    int fd = (int)(intptr_t)hFile;
    // The halves join into 64 bits: high 1 and low 0 give offset 4294967296.
    unsigned long long at = ((unsigned long long)offHigh << 32) | offLow;
    unsigned long long len = ((unsigned long long)lenHigh << 32) | lenLow;
    Fault f = enter(call, std::to_string(fd) + " " + std::to_string(at) + " " + std::to_string(len));
    if (f.fail) {
        set_last_error(f.error ? f.error : ERROR_LOCK_VIOLATION);
        return FALSE;
    }
    if (lowio().open.count(fd) == 0) {
        set_last_error(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The last byte, at + len - 1, must not pass INT64_MAX; comparing with a difference keeps the
    // sum from overflowing. At offset INT64_MAX a length of 1 passes and 2 does not. A length of 0
    // is refused because fcntl would take it as "to the end of the file".
    if (len == 0 || at > (unsigned long long)INT64_MAX || len - 1 > (unsigned long long)INT64_MAX - at) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct flock fl;
    // Zeroing also clears l_pid, which the system requires to be 0 for locks of this kind.
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = (off_t)at;
    fl.l_len = (off_t)len;
    // These locks belong to the open file description, not the process, so two separate opens
    // within one process exclude each other as two Windows handles do. The call never waits; a
    // conflict comes back at once.
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        bool held = errno == EACCES || errno == EAGAIN;
        // Stays set even if a later lock succeeds; Sleep is what clears it.
        lowio().held_by_another = lowio().held_by_another || held;
        set_last_error(held ? ERROR_LOCK_VIOLATION : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

} // namespace
} // namespace detail

BOOL LockFile(HANDLE hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh, DWORD nNumberOfBytesToLockLow,
              DWORD nNumberOfBytesToLockHigh) {
    return detail::range_lock("LockFile", hFile, dwFileOffsetLow, dwFileOffsetHigh, nNumberOfBytesToLockLow,
                              nNumberOfBytesToLockHigh, F_WRLCK);
}

BOOL UnlockFile(HANDLE hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh, DWORD nNumberOfBytesToUnlockLow,
                DWORD nNumberOfBytesToUnlockHigh) {
    return detail::range_lock("UnlockFile", hFile, dwFileOffsetLow, dwFileOffsetHigh, nNumberOfBytesToUnlockLow,
                              nNumberOfBytesToUnlockHigh, F_UNLCK);
}

void Sleep(DWORD dwMilliseconds) {
    detail::enter("Sleep", std::to_string(dwMilliseconds));
    detail::LowIo& l = detail::lowio();
    l.slept += dwMilliseconds;
    // The clock moves before the hook below runs, so the hook sees the time after the sleep.
    detail::clock_advance(dwMilliseconds);
    ++l.sleeps;
    if (l.sleep_hook && l.sleeps == l.sleep_hook_at) {
        // Copied and cleared first, so that the hook may sleep or set another one without being
        // run again.
        auto hook = l.sleep_hook;
        l.sleep_hook = nullptr;
        hook();
    }
    // Only a lock that another handle really holds is worth waiting for in real time: its
    // holder, another process or thread, gets on meanwhile.
    if (!l.held_by_another) return;
    l.held_by_another = false;
    if (!l.real_lock_waits) return;
    // Waits a tenth of the time asked for: 25000 ms give 2 s and 5000 * 100000 ns, together 2.5 s.
    struct timespec ts = {(time_t)(dwMilliseconds / 10000), (long)(dwMilliseconds % 10000) * 100000L};
    // nanosleep puts the time left into ts, so after a signal only the rest is waited for.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

DWORD GetTickCount(void) {
    detail::enter("GetTickCount");
    // At a clock of 4096 the low 32 bits are 0, so callers get elapsed time right only from an
    // unsigned difference of two DWORDs.
    return (DWORD)(0xFFFFF000u + detail::clock_now());   // wraps 4 s after the reset
}

namespace detail {
namespace {

// A move to a name that no file has yet, as MoveFileA and MoveFileW make it.
BOOL move_file(const char* call, const char* from, const char* to) {
    Fault f = enter(call, text(from) + " " + text(to));
    if (f.fail) {
        set_last_error(f.error ? f.error : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (from == nullptr || to == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // RENAME_NOREPLACE makes the check and the move one step. A plain rename would silently
    // replace an existing file, and a separate test would leave a gap for another process.
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
        // file_error turns EEXIST into ERROR_FILE_EXISTS, but a move reports ERROR_ALREADY_EXISTS.
        // A move to another file system fails rather than copying.
        set_last_error(errno == EEXIST ? ERROR_ALREADY_EXISTS : file_error(errno));
        return FALSE;
    }
    durable_moved(to);
    return TRUE;
}

} // namespace
} // namespace detail

int _open_osfhandle(intptr_t osfhandle, int) {
    detail::Fault f = detail::enter("_open_osfhandle", std::to_string(osfhandle));
    if (f.fail || detail::lowio().open.count((int)osfhandle) == 0) {
        errno = f.fail && f.error ? (int)f.error : EBADF;
        return -1;
    }
    // The descriptor is the handle's own number, with nothing duplicated or counted again, so one
    // close ends both. The flags argument is ignored.
    return (int)osfhandle;
}

BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpInfo) {
    int fd = (int)(intptr_t)hFile;
    detail::Fault f = detail::enter("GetFileInformationByHandle", std::to_string(fd));
    struct stat st;
    if (f.fail || detail::lowio().open.count(fd) == 0 || lpInfo == nullptr || ::fstat(fd, &st) != 0) {
        detail::set_last_error(f.fail && f.error ? f.error : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::memset(lpInfo, 0, sizeof *lpInfo);
    lpInfo->dwFileAttributes = S_ISLNK(st.st_mode)   ? FILE_ATTRIBUTE_REPARSE_POINT
                               : S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY
                                                     : FILE_ATTRIBUTE_NORMAL;
    // Only the owner's write bit decides, whether or not this process could write the file.
    if (!(st.st_mode & 0200) && !S_ISLNK(st.st_mode)) lpInfo->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    unsigned long long size = (unsigned long long)st.st_size;
    // Replaces the size with the pretended one if there is one; should it fail, the value from
    // fstat stands.
    detail::reported_size(fd, &size);
    lpInfo->nFileSizeHigh = (DWORD)(size >> 32);
    lpInfo->nFileSizeLow = (DWORD)size;
    lpInfo->nNumberOfLinks = (DWORD)st.st_nlink;
    lpInfo->dwVolumeSerialNumber = (DWORD)st.st_dev;
    // The inode, split in two, together with the volume number tells whether two handles are the
    // same file.
    lpInfo->nFileIndexHigh = (DWORD)((unsigned long long)st.st_ino >> 32);
    lpInfo->nFileIndexLow = (DWORD)st.st_ino;
    detail::set_last_error(NO_ERROR);
    return TRUE;
}

BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
    return detail::move_file("MoveFileA", lpExistingFileName, lpNewFileName);
}

BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
    std::string from, to;
    // Both names are converted before the call is logged, since the log takes narrow text. A bad
    // name is logged here once; good ones are logged by move_file.
    if (lpExistingFileName == nullptr || lpNewFileName == nullptr ||
        !detail::utf8_from_wide(lpExistingFileName, (size_t)-1, &from) ||
        !detail::utf8_from_wide(lpNewFileName, (size_t)-1, &to)) {
        detail::enter("MoveFileW", "(bad name)");
        detail::set_last_error(ERROR_INVALID_NAME);
        return FALSE;
    }
    return detail::move_file("MoveFileW", from.c_str(), to.c_str());
}

} // namespace skplat

namespace sim {

// Applies to files opened from now on under this exact path; those already open keep the size they
// report.
void pretend_size(const std::string& path, unsigned long long bytes) {
    skplat::detail::lowio().pretended[path] = bytes;
}

void on_sleep(int nth, std::function<void()> action) {
    skplat::detail::LowIo& l = skplat::detail::lowio();
    // nth counts from now: after 3 sleeps, nth 2 picks the fifth. Values below 1 mean the next
    // one.
    l.sleep_hook_at = l.sleeps + (nth < 1 ? 1 : nth);
    l.sleep_hook = std::move(action);
}

// The sum of what callers asked for, not of time really spent waiting.
unsigned long long slept_ms() { return skplat::detail::lowio().slept; }

void real_flush(bool on) { skplat::detail::lowio().real_flush = on; }

void real_lock_waits(bool on) { skplat::detail::lowio().real_lock_waits = on; }

// Any negative value becomes -1, the one mark for no limit; 0 is a full disk.
void set_disk_room(long bytes) { skplat::detail::lowio().room = bytes < 0 ? -1 : bytes; }

void before_open(int nth, std::function<void(const std::string& path)> action) {
    skplat::detail::LowIo& l = skplat::detail::lowio();
    // Counted from the opens so far, as in on_sleep. There is one hook, so a new one replaces one
    // still waiting.
    l.hook_at = l.opens + (nth < 1 ? 1 : nth);
    l.hook = std::move(action);
}

} // namespace sim
