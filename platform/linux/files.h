// Files by handle on the development platform, beyond wide.h and lowio.h: making a file with
// a security descriptor, opening a link or a folder itself, the run-time's file for a handle,
// what a handle tells of its file (its identity on the volume, its links, its name), moving a
// file to a new name, a file's security, the calling process's user, and the look-up of
// calls by name that a program makes for calls that older systems lack. Carried out by
// lowio.cpp, lookup.cpp and secapi.cpp; included by platform.h.
//
// Security is modelled on the system's owners and modes, the one model of secapi.h: a file's
// owner is its uid, written as a SID S-1-22-1-uid (uid 0: SYSTEM, S-1-5-18); its group,
// S-1-22-2-gid (gid 0: the administrators, S-1-5-32-544); and its DACL, laid out as the
// system lays it out (ACL, secapi.h), has the entries that its mode bits stand for. The
// calling user is the process's effective uid.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace skplat {

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};
typedef BY_HANDLE_FILE_INFORMATION* LPBY_HANDLE_FILE_INFORMATION;

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400

// The file's attributes (a symbolic link: FILE_ATTRIBUTE_REPARSE_POINT, a folder:
// FILE_ATTRIBUTE_DIRECTORY, a file its user may not write: FILE_ATTRIBUTE_READONLY), its size,
// its links, the volume's serial number (the low 32 bits of the device) and the file's index
// (its inode).
BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation);

// ---- security ------------------------------------------------------------------------------
typedef void* PSID;
struct ACL;
typedef ACL* PACL;
typedef void* PSECURITY_DESCRIPTOR;
typedef DWORD SECURITY_INFORMATION;
typedef void* HLOCAL;
enum SE_OBJECT_TYPE { SE_UNKNOWN_OBJECT_TYPE = 0, SE_FILE_OBJECT = 1 };
#define OWNER_SECURITY_INFORMATION 0x00000001L
#define GROUP_SECURITY_INFORMATION 0x00000002L
#define DACL_SECURITY_INFORMATION 0x00000004L

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

struct SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
};
struct TOKEN_USER {
    SID_AND_ATTRIBUTES User;
};
enum TOKEN_INFORMATION_CLASS { TokenUser = 1 };
#define TOKEN_QUERY 0x0008

#define ERROR_SHARING_VIOLATION 32L
#define ERROR_INVALID_OWNER 1307L
#define ERROR_PRIVILEGE_NOT_HELD 1314L

// Releases a block that a call handed out (a security descriptor); null when it was released.
HLOCAL LocalFree(HLOCAL hMem);

// The calls below are reached through GetProcAddress, as the library reaches them on Windows,
// where older systems lack them (the 95 family, NT 3.51).
//
// DWORD GetSecurityInfo(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID* ppsidOwner,
//     PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl, PSECURITY_DESCRIPTOR* ppSecurityDescriptor):
//     the parts asked for of the file open as the handle, in one block (LocalFree), the
//     pointers into it; ERROR_SUCCESS or the error.
// They are the calls of secapi.h, which the kept copies call by name.
// BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, HANDLE* TokenHandle):
//     the process's token (CloseHandle), for TOKEN_QUERY.
// BOOL GetTokenInformation(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, LPDWORD): TokenUser,
//     the user as a TOKEN_USER and its SID after it; ERROR_INSUFFICIENT_BUFFER with the size
//     needed when the buffer is too small.
// DWORD GetFinalPathNameByHandleA / W(HANDLE, LPSTR / LPWSTR, DWORD cch, DWORD dwFlags): the
//     name the system keeps for the file open as the handle, its links in the path resolved,
//     as an absolute name; the characters written without the NUL, or the size needed with
//     it when it does not fit; 0 on a failure.
// DWORD GetLongPathNameA / W(LPCSTR / LPCWSTR, LPSTR / LPWSTR, DWORD cch): the long form of
//     the name: here its absolute form with its links resolved; counted as above.

// The modules that the library imports from are loaded: kernel32.dll and advapi32.dll
// (without regard to case) give a module's handle, any other name null.
HMODULE GetModuleHandleA(LPCSTR lpModuleName);
typedef int (*FARPROC)(void);
// The call of that name in the module, as the system provides it; null (ERROR_PROC_NOT_FOUND)
// for a call that the module lacks or that sim::lack_call took away.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
#define ERROR_PROC_NOT_FOUND 127L
HANDLE GetCurrentProcess(void);

// ---- files by handle ------------------------------------------------------------------------
// CreateFileW (wide.h) and CreateFileA take two more flags here, and a security descriptor
// with CREATE_NEW: the new file gets its owner (when the calling user may give the file that
// owner; else the call fails with ERROR_INVALID_OWNER and nothing is made) and its DACL (the
// group and mode that its entries stand for; the group bits dropped when the file cannot get
// that group), and no one
// else can open it before. With FILE_FLAG_OPEN_REPARSE_POINT a symbolic link is opened
// itself, not followed, and with FILE_FLAG_BACKUP_SEMANTICS a folder is opened too (such
// handles read nothing). A symbolic link of the name, even one to nothing, makes CREATE_NEW
// fail with ERROR_FILE_EXISTS.
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// The run-time's file for the handle, which it then owns (_close closes the handle): here the
// descriptor itself; -1 for a handle that is not open.
int _open_osfhandle(intptr_t osfhandle, int flags);

// Gives the file a new name in the same volume; a file that has the new name already stays,
// and the call fails (ERROR_ALREADY_EXISTS). A symbolic link is moved itself.
BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName);
BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName);

} // namespace skplat
