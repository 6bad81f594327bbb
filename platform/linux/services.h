// The Service Control Manager and the system's message texts, as the development platform
// offers them (carried out by services.cpp). Included by platform.h inside
// namespace skplat, after <stdarg.h>.
#pragma once

struct SC_HANDLE__;
typedef SC_HANDLE__* SC_HANDLE;
typedef const void* LPCVOID;

// ---- access rights, enumeration states, service states ---------------------------------
#define SC_MANAGER_CONNECT 0x0001
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004
#define SC_MANAGER_ALL_ACCESS 0xF003F
#define SERVICE_QUERY_STATUS 0x0004
#define SERVICE_ENUMERATE_DEPENDENTS 0x0008
#define SERVICE_ALL_ACCESS 0xF01FF

#define SERVICE_ACTIVE 0x1
#define SERVICE_INACTIVE 0x2
#define SERVICE_STATE_ALL 0x3

#define SERVICE_STOPPED 1
#define SERVICE_START_PENDING 2
#define SERVICE_STOP_PENDING 3
#define SERVICE_RUNNING 4
#define SERVICE_CONTINUE_PENDING 5
#define SERVICE_PAUSE_PENDING 6
#define SERVICE_PAUSED 7

#define SERVICE_WIN32_OWN_PROCESS 0x10

// ---- error codes of this area ------------------------------------------------------------
#define ERROR_INVALID_NAME 123L
#define ERROR_MR_MID_NOT_FOUND 317L
#define ERROR_SERVICE_DOES_NOT_EXIST 1060L
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815L

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};

// One entry of a dependent-service enumeration: both strings lie in the caller's result area.
struct ENUM_SERVICE_STATUSA {
    LPSTR lpServiceName;
    LPSTR lpDisplayName;
    SERVICE_STATUS ServiceStatus;
};
typedef ENUM_SERVICE_STATUSA* LPENUM_SERVICE_STATUSA;
struct ENUM_SERVICE_STATUSW {
    LPWSTR lpServiceName;
    LPWSTR lpDisplayName;
    SERVICE_STATUS ServiceStatus;
};
typedef ENUM_SERVICE_STATUSW* LPENUM_SERVICE_STATUSW;

SC_HANDLE OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess);
SC_HANDLE OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess);
// The services that depend on the service in the given state(s), laid out in lpServices:
// the records first, the strings they point at behind them, within cbBufSize bytes. When they
// do not fit: FALSE, ERROR_MORE_DATA, *pcbBytesNeeded the size they need, nothing returned.
BOOL EnumDependentServicesA(SC_HANDLE hService, DWORD dwServiceState, LPENUM_SERVICE_STATUSA lpServices,
                            DWORD cbBufSize, LPDWORD pcbBytesNeeded, LPDWORD lpServicesReturned);
BOOL CloseServiceHandle(SC_HANDLE hSCObject);

// The same with wide names. The manager holds its names as Unicode: the narrow calls take and
// give them in the ANSI code page, so that a name the code page cannot hold is found only by
// the wide calls, and comes out of the narrow enumeration with its best fit or '?'. The wide
// enumeration's strings take their elements' size: the same names need more room than in the
// narrow one.
SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess);
SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess);
BOOL EnumDependentServicesW(SC_HANDLE hService, DWORD dwServiceState, LPENUM_SERVICE_STATUSW lpServices,
                            DWORD cbBufSize, LPDWORD pcbBytesNeeded, LPDWORD lpServicesReturned);

// ---- system message texts ------------------------------------------------------------------
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x0100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x0200
#define FORMAT_MESSAGE_FROM_STRING 0x0400
#define FORMAT_MESSAGE_FROM_HMODULE 0x0800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x1000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x2000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x00FF

#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((((skplat::WORD)(s)) << 10) | (skplat::WORD)(p))

// The message text for dwMessageId from the system's table, in the user's default language
// (0 or 0x400), with its CR LF, into lpBuffer of nSize characters. The number of characters
// written without the terminator; 0 with the last error set when the code has no text, the
// language or flags are not offered, or the text with its terminator needs more than nSize
// (the buffer's contents are then undefined).
DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                     DWORD nSize, va_list* Arguments);
// The same text as it is held, in wide characters; the narrow call gives it converted to the
// ANSI code page (best fit, '?'). Sizes and counts in characters.
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                     DWORD nSize, va_list* Arguments);
