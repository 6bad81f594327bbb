// The run-time's low-level files for Linux: _open and friends keep the run-time's flag values,
// in binary mode only (the bytes as they are in the file); the descriptors are the system's
// own. Included by platform.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace skplat {

// ---- run-time: low-level files --------------------------------------------------------------
#define _O_RDONLY 0x0000
#define _O_WRONLY 0x0001
#define _O_RDWR 0x0002
#define _O_APPEND 0x0008
#define _O_CREAT 0x0100
#define _O_TRUNC 0x0200
#define _O_EXCL 0x0400
#define _O_TEXT 0x4000
#define _O_BINARY 0x8000
#define _S_IREAD 0x0100
#define _S_IWRITE 0x0080

#ifndef SEEK_SET
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#endif

// With _O_CREAT a third argument gives the permission (_S_IREAD, _S_IWRITE). _O_BINARY is
// required: an open in text mode (the run-time's default, or _O_TEXT) fails with EINVAL.
int _open(const char* filename, int oflag, ...);
int _close(int fd);
// The bytes read, fewer than count only at the file's end; 0 there.
int _read(int fd, void* buffer, unsigned int count);
int _write(int fd, const void* buffer, unsigned int count);
// The new place from the start of the file, or -1. The run-time's places are 32-bit: a place
// beyond 2 GiB - 1 fails, as it does in the run-time under Wine.
long _lseek(int fd, long offset, int origin);
// Sets the file's size: a file made longer gets the space on the disk at once (filled with
// zeros), so that a full disk fails here with ENOSPC and the file as it was; a shorter one
// is cut. 0, or -1.
int _chsize(int fd, long size);
// Whatever was written reaches the disk before it returns (fsync).
int _commit(int fd);
// Removes the named file; 0, or -1. (_wunlink, with the name wide, is in wide.h.)
int _unlink(const char* filename);
// The system's handle of the run-time's file: here the descriptor itself; -1 (EBADF) for a
// file that is not open.
intptr_t _get_osfhandle(int fd);

// ---- Windows API on a file's handle, and time -------------------------------------------
#define ERROR_LOCK_VIOLATION 33L
#define NO_ERROR 0L
#define INVALID_FILE_SIZE ((skplat::DWORD)0xFFFFFFFFu)

// The file's whole size: its low 32 bits returned, the high ones in *lpFileSizeHigh (when
// not null). INVALID_FILE_SIZE with GetLastError() not NO_ERROR on a failure. A size that
// sim::pretend_size gave stands for the real one.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
// A byte-range lock on the file through its handle, at any offset (beyond the file's end
// too): an open file description's lock (F_OFD_SETLK), so that two handles conflict also in
// one process, and the system frees it when the handle is closed or the process dies. A
// range that another handle holds fails with ERROR_LOCK_VIOLATION; the file's bytes stay
// readable and writable through every handle.
BOOL LockFile(HANDLE hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh, DWORD nNumberOfBytesToLockLow,
              DWORD nNumberOfBytesToLockHigh);
BOOL UnlockFile(HANDLE hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh, DWORD nNumberOfBytesToUnlockLow,
                DWORD nNumberOfBytesToUnlockHigh);
// ---- Windows API: reading and writing through a file's handle ------------------------------
// The handles of CreateFileW (wide.h), on the file's descriptor like the run-time's files: a
// handle is the descriptor, counted among the files open (sim::Outstanding::files). The
// place in the file is the descriptor's own. Failures give FALSE and the last error; the
// injected ones ERROR_READ_FAULT, ERROR_DISK_FULL, ERROR_WRITE_FAULT, ERROR_INVALID_HANDLE
// by default.
#define INVALID_HANDLE_VALUE ((skplat::HANDLE)(intptr_t)-1)
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_HANDLE_EOF 38L
#define ERROR_DISK_FULL 112L

struct OVERLAPPED;
typedef OVERLAPPED* LPOVERLAPPED;

// Reads up to nNumberOfBytesToRead bytes; *lpNumberOfBytesRead 0 at the file's end (TRUE).
// Only synchronous reads: lpOverlapped must be null.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
// Writes the bytes at the file's place. On a full disk (sim::set_disk_room) the bytes that fit
// are written, *lpNumberOfBytesWritten says how many, and the call fails with ERROR_DISK_FULL.
BOOL WriteFile(HANDLE hFile, const void* lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
// The file ends at its place: cut there, or made longer (the room taken on the disk at once,
// ERROR_DISK_FULL when it is not there).
BOOL SetEndOfFile(HANDLE hFile);
// Whatever was written through the handle reaches the disk before it returns (fsync).
BOOL FlushFileBuffers(HANDLE hFile);
// Closes a handle of CreateFileW. An injected failure still closes it, as _close does.
BOOL CloseHandle(HANDLE hObject);

// Time is simulated: GetTickCount counts the milliseconds of the layer's clock since the
// reset (from a start near the 32-bit wrap, so that the wrap is passed): what Sleep was asked
// for and what the waits of select and recv took on it. A Sleep after a LockFile that a lock
// of another handle refused also waits a tenth of its time for real, so that the holder
// (another process or thread) gets on meanwhile.
void Sleep(DWORD dwMilliseconds);
DWORD GetTickCount(void);

} // namespace skplat
