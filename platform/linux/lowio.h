// The run-time's low-level files and the file-system calls around them, for Linux: _open and
// friends keep the run-time's flag values and its text mode (reading: CR LF becomes LF, a lone
// CR stays, the first Ctrl-Z ends the text; writing: LF becomes CR LF); the descriptors are the
// system's own. Included by platform.h.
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

// With _O_CREAT a third argument gives the permission (_S_IREAD, _S_IWRITE). Without _O_TEXT
// or _O_BINARY a file opens in text mode, the run-time's default.
int _open(const char* filename, int oflag, ...);
int _close(int fd);
// In text mode the count is of characters after translation; 0 at the end of the text.
int _read(int fd, void* buffer, unsigned int count);
// In text mode the count is of the caller's bytes, LF counted once though CR LF is written.
int _write(int fd, const void* buffer, unsigned int count);
long _filelength(int fd);
// Whatever was written reaches the disk before it returns (fsync).
int _commit(int fd);

// ---- file system ------------------------------------------------------------------------
#ifndef MAX_PATH
#define MAX_PATH 260
#endif
#ifndef ERROR_PATH_NOT_FOUND
#define ERROR_PATH_NOT_FOUND 3L
#endif
#ifndef ERROR_SHARING_VIOLATION
#define ERROR_SHARING_VIOLATION 32L
#endif
#ifndef ERROR_FILE_EXISTS
#define ERROR_FILE_EXISTS 80L
#endif
#ifndef ERROR_DISK_FULL
#define ERROR_DISK_FULL 112L
#endif
#ifndef ERROR_FILENAME_EXCED_RANGE
#define ERROR_FILENAME_EXCED_RANGE 206L
#endif
#ifndef ERROR_ALREADY_EXISTS
#define ERROR_ALREADY_EXISTS 183L
#endif
#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_COPY_ALLOWED 0x00000002
#define MOVEFILE_WRITE_THROUGH 0x00000008

// Renames; with MOVEFILE_REPLACE_EXISTING an existing target is replaced in one step.
BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);
// Renames; fails with ERROR_ALREADY_EXISTS when the target exists.
BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName);
BOOL DeleteFileA(LPCSTR lpFileName);
// Creates a new empty file PATH/PRExxxx.tmp (xxxx: hexadecimal, never an existing file's
// name when uUnique is 0) and returns its number; 0 on failure.
UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName);
// The absolute form of a path (relative ones taken from the working folder) and where its
// last element begins; the length without the NUL, or the size needed when it does not fit.
DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart);

} // namespace skplat
