// The development platform: the Windows and C run-time calls that the modules use, declared
// here for Linux and carried out by this folder's sources. The version record, the registry,
// the service manager and the system messages are simulated in memory; sockets run on BSD
// sockets and files on the real file system, in binary mode; wide text and wide file
// names are in wide.h. The installers that call the bindings are simulated too: Windows
// Installer in msiapi.h, NSIS in nsisapi.h, which their modules include after this header.
// Every call can be made to fail from a test (see sim.h), and the resources that the calls
// hand out are counted.
//
// A module includes this header alone (besides <string.h> and <errno.h>): the names below
// stand where the Windows build has the system's own.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <errno.h>

namespace skplat {

// ---- base types -------------------------------------------------------------------------
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef char CHAR;
typedef void* LPVOID;
typedef void* HANDLE;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef wchar_t WCHAR;
typedef const wchar_t* LPCWSTR;
typedef wchar_t* LPWSTR;
typedef DWORD* LPDWORD;
typedef BYTE* LPBYTE;
struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
struct HWND__;
typedef HWND__* HWND;
typedef void* HGLOBAL;

#define TRUE 1
#define FALSE 0
#define APIENTRY
#define WINAPI
#define __cdecl
#define __stdcall
#define MAX_PATH 260
#define MAKEWORD(a, b) ((skplat::WORD)(((skplat::BYTE)(a)) | (((skplat::WORD)((skplat::BYTE)(b))) << 8)))

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MORE_DATA 234L

DWORD GetLastError(void);
void SetLastError(DWORD dwErrCode);

// ---- version information ----------------------------------------------------------------
#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2
#define VER_NT_WORKSTATION 1
#define VER_NT_DOMAIN_CONTROLLER 2
#define VER_NT_SERVER 3
#define VER_SUITE_ENTERPRISE 0x0002
#define VER_SUITE_DATACENTER 0x0080
#define VER_SUITE_PERSONAL 0x0200
#define VER_SUITE_BLADE 0x0400

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
struct OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
typedef OSVERSIONINFOA* LPOSVERSIONINFOA;

BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);

// ---- registry ---------------------------------------------------------------------------
struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
typedef LONG LSTATUS;
#define HKEY_CLASSES_ROOT ((skplat::HKEY)(uintptr_t)0x80000000u)
#define HKEY_CURRENT_USER ((skplat::HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((skplat::HKEY)(uintptr_t)0x80000002u)
#define KEY_QUERY_VALUE 0x0001
#define REG_NONE 0
#define REG_SZ 1
#define REG_BINARY 3

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
LSTATUS RegCloseKey(HKEY hKey);
int lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2);

// ---- Windows Sockets: start, stop, errors, host name ------------------------------------
#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};
typedef WSADATA* LPWSADATA;
#define SOCKET_ERROR (-1)
#define WSAEINTR 10004
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093

int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
int WSACleanup(void);
int WSAGetLastError(void);
int gethostname(char* name, int namelen);

// ---- C run-time: memory, process end ----------------------------------------------------
void* malloc(size_t size);
void* realloc(void* block, size_t size);
void free(void* block);
[[noreturn]] void exit(int status);

// ---- Windows API: global memory ------------------------------------------------------------
// The blocks that an NSIS installer hands its plug-ins (the stack's entries) and takes back.
// Only fixed blocks: GMEM_FIXED (0) and GMEM_ZEROINIT. GlobalFree gives NULL once the block
// is released, and the block itself back (ERROR_INVALID_HANDLE) for one that is not a live
// block of GlobalAlloc's, which is then left alone and counted (sim::bad_global_frees).
#define GMEM_FIXED 0x0000
#define GMEM_ZEROINIT 0x0040
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
HGLOBAL GlobalAlloc(UINT uFlags, size_t dwBytes);
HGLOBAL GlobalFree(HGLOBAL hMem);

// ---- the processor -------------------------------------------------------------------------
// 1 when the processor runs SSE2, else 0. It answers 0 when the call fails by injection, and
// in every call while the environment holds SK_SCAN_PORTABLE (a test run of the portable
// scans).
int ProcessorHasSse2(void);


// ---- C run-time: streams ------------------------------------------------------------------
struct FILE;
FILE* sk_stdout(void);
#ifndef SKPLAT_IMPLEMENTATION
#define stdout (skplat::sk_stdout())
#endif
#ifndef EOF
#define EOF (-1)
#endif
int fputs(const char* s, FILE* stream);
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int fflush(FILE* stream);

// ---- Service Control Manager, system message texts ---------------------------------------
#include "services.h"
// ---- Windows Sockets: addresses, names, stream sockets, waits ---------------------------
#include "net.h"

} // namespace skplat

#include "lowio.h"
#include "wide.h"
#include "files.h"

#ifndef SKPLAT_IMPLEMENTATION
using namespace skplat;
#endif
