// Wide text on the development platform (carried out by wide.cpp): the code-page conversions
// and the file calls that take wide names. Included by platform.h, after the base types.
//
// wchar_t is 32-bit here and 16-bit on Windows. A wide string here holds one code point per
// element; the conversions and the names take each element by its value, so a module that
// counts in elements and never looks at the width works alike on both.
//
// The ANSI code page is 1252 (GetACP). File names on the real file system are UTF-8: a wide
// name is encoded to UTF-8 before the narrow call does the work, and a name that no UTF-8
// name can spell (an element that is a lone surrogate or beyond U+10FFFF) is refused with
// ERROR_INVALID_NAME, or EINVAL for the run-time's calls.
#pragma once

#include <stddef.h>

namespace skplat {

#define CP_ACP 0
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400
#define WC_ERR_INVALID_CHARS 0x00000080

#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_INVALID_FLAGS 1004L

// The run-time's length of a wide string, in elements (not counted: it cannot fail).
size_t wcslen(const wchar_t* s);

// The ANSI code page: 1252.
UINT GetACP(void);

// Code page 1252 or UTF-8 to wide text. cbMultiByte -1: the string and its NUL. cchWideChar 0:
// the number of elements needed, nothing written. The elements written (the NUL counted when
// it was converted); 0 with ERROR_INSUFFICIENT_BUFFER when they do not fit (what fits is
// written), ERROR_INVALID_PARAMETER for a null or empty input or overlapping buffers,
// ERROR_INVALID_FLAGS for flags the code page does not take, and, with MB_ERR_INVALID_CHARS,
// ERROR_NO_UNICODE_TRANSLATION for bytes that are no UTF-8 (without it they become U+FFFD).
// Every byte of 1252 has a character: 0x81, 0x8D, 0x8F, 0x90 and 0x9D stand for U+0081 ...
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar);

// Wide text to code page 1252 or UTF-8, with the same counting and errors. For 1252, a
// character that the code page does not hold is written as its best fit (a letter without
// its accent, the ASCII form of a full-width sign, O for Omega) unless WC_NO_BEST_FIT_CHARS is
// given, and otherwise as the default character (lpDefaultChar's first byte, or '?'); then
// *lpUsedDefaultChar becomes TRUE (FALSE when no default was needed). For UTF-8 both of these
// must be null; a lone surrogate becomes U+FFFD, or fails with ERROR_NO_UNICODE_TRANSLATION
// under WC_ERR_INVALID_CHARS.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar);

// ---- run-time with wide names ------------------------------------------------------------
// As _open of lowio.h, with the name given wide. It counts as one call under its own name;
// the narrow call that does the work is not counted or logged again, but sim::before_open's
// action runs for _wopen as for _open, with the UTF-8 name.
int _wopen(const wchar_t* filename, int oflag, ...);
// As _unlink of lowio.h, with the name given wide.
int _wunlink(const wchar_t* filename);

// ---- Windows API: files with wide names ----------------------------------------------------
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_WRITE_THROUGH 0x00000008

#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_NOT_SAME_DEVICE 17L
#define ERROR_FILE_EXISTS 80L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILENAME_EXCED_RANGE 206L

struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// Opens or makes the file, by its UTF-8 name, following a symbolic link as the system does; a
// folder is refused (ERROR_ACCESS_DENIED). The handle (see lowio.h), or INVALID_HANDLE_VALUE
// with ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND (no such folder), ERROR_FILE_EXISTS
// (CREATE_NEW), ERROR_ACCESS_DENIED, ERROR_INVALID_NAME. CREATE_ALWAYS and OPEN_ALWAYS on a
// file that was there set ERROR_ALREADY_EXISTS. The share modes are not enforced: every
// handle reads and writes alongside the others. CREATE_NEW takes a security descriptor (one
// that GetSecurityInfo handed out, secapi.h): the new file gets its owner and DACL, or is not made
// (ERROR_INVALID_OWNER). Attributes and the template are not taken (must be null, or
// FILE_ATTRIBUTE_NORMAL), but for the flags of files.h: OPEN_EXISTING with FILE_FLAG_BACKUP_SEMANTICS opens a folder, with
// FILE_FLAG_OPEN_REPARSE_POINT a symbolic link itself, for their attributes and security
// alone (such handles read and write nothing).
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// Removes the file (not a folder: ERROR_ACCESS_DENIED); ERROR_FILE_NOT_FOUND when it is not there.
BOOL DeleteFileW(LPCWSTR lpFileName);
// Renames the file; onto an existing one only with MOVEFILE_REPLACE_EXISTING (else
// ERROR_ALREADY_EXISTS); MOVEFILE_WRITE_THROUGH flushes the folder too. Within one file
// system only (ERROR_NOT_SAME_DEVICE).
BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
// The temporary folder, ending in "/": sim::set_temp_path's, else $TMPDIR's or /tmp/. Its
// length without the NUL; when it does not fit in nBufferLength characters, the length it
// needs with the NUL, nothing written.
DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);

} // namespace skplat
