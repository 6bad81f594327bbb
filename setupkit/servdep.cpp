// sk_getServerDependents and sk_getServerDependentsW: the names of the active services that
// depend on a service, joined by ";", or the system's message text when a service call fails.
// One logic for both forms: the narrow one calls the service manager's and the messages' A
// functions with text of the ANSI code page, the wide one their W functions; the buffer's size
// counts characters of the form (bytes for the narrow one).
#include "platform.h"
#include "setupkit.h"
#include "servdep.h"
#include "widetext.h"

static DWORD FormatSystemText(DWORD dwError, void* buffer, DWORD nSize, int bWide)
{
    if (bWide)
        return FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, NULL, dwError, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                              (LPWSTR)buffer, nSize, NULL);
    return FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, NULL, dwError, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                          (LPSTR)buffer, nSize, NULL);
}

// The system's message for dwError in the user's default language into retString, cut to
// cchRetString - 1 characters and NUL-terminated when it is longer; the empty text when the
// system has no text for it. A formatting that fails leaves the caller's buffer undefined,
// so a text too long for it is formatted again into room of our own and copied as far as it
// fits.
static void WriteErrorText(DWORD dwError, void* retString, unsigned long cchRetString, int bWide)
{
    // Room for 4,096 characters of either form.
    wchar_t szText[4096];
    DWORD cchText;

    if (FormatSystemText(dwError, retString, cchRetString, bWide) != 0)
        return;
    cchText = FormatSystemText(dwError, szText, 4096, bWide);
    if (cchText == 0 || cchText >= 4096) {
        FormPut(retString, 0, '\0', bWide);
        return;
    }
    if (cchText > cchRetString - 1)
        cchText = cchRetString - 1;
    FormCopy(retString, 0, szText, cchText, bWide);
    FormPut(retString, cchText, '\0', bWide);
}

static SC_HANDLE OpenManager(int bWide)
{
    if (bWide)
        return OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    return OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
}

static SC_HANDLE OpenNamedService(SC_HANDLE hSCManager, const void* pName, int bWide)
{
    if (bWide)
        return OpenServiceW(hSCManager, (LPCWSTR)pName, SERVICE_ALL_ACCESS);
    return OpenServiceA(hSCManager, (LPCSTR)pName, SERVICE_ALL_ACCESS);
}

// The active dependents into the enumeration area, of which 1,024 bytes are offered.
static BOOL EnumActiveDependents(SC_HANDLE hService, BYTE* lpServices, LPDWORD pcbBytesNeeded,
                                 LPDWORD lpServicesReturned, int bWide)
{
    if (bWide)
        return EnumDependentServicesW(hService, SERVICE_ACTIVE, (LPENUM_SERVICE_STATUSW)lpServices, 1024,
                                      pcbBytesNeeded, lpServicesReturned);
    return EnumDependentServicesA(hService, SERVICE_ACTIVE, (LPENUM_SERVICE_STATUSA)lpServices, 1024,
                                  pcbBytesNeeded, lpServicesReturned);
}

static const void* ServiceName(const BYTE* lpServices, DWORD i, int bWide)
{
    if (bWide)
        return ((const ENUM_SERVICE_STATUSW*)lpServices)[i].lpServiceName;
    return ((const ENUM_SERVICE_STATUSA*)lpServices)[i].lpServiceName;
}

// The query itself. When the service manager cannot be opened, its message goes into
// retString, *pbNoManager becomes 1 and the result is -1; what follows is the caller's: the
// exports end the process, the hosts that must go on (the installers' forms) return the -1.
static int ServerDependents(const void* pName, void* retString, unsigned long cchRetString, int bWide,
                            int* pbNoManager)
{
    SC_HANDLE hSCManager;
    SC_HANDLE hService;
    alignas(ENUM_SERVICE_STATUSA) alignas(ENUM_SERVICE_STATUSW) BYTE lpServices[4096];
    DWORD cbBytesNeeded = 0;
    DWORD ServicesReturned = 0;
    BOOL rc;
    const void* pServiceName;
    unsigned long cchText;
    unsigned long cchName;
    DWORD i;

    *pbNoManager = 0;
    if (pName == NULL || retString == NULL) {
        if (retString != NULL && cchRetString > 0)
            FormPut(retString, 0, '\0', bWide);
        return -1;
    }
    if (cchRetString == 0)
        return -2;

    hSCManager = OpenManager(bWide);
    if (hSCManager == NULL) {
        WriteErrorText(GetLastError(), retString, cchRetString, bWide);
        *pbNoManager = 1;
        return -1;
    }

    hService = OpenNamedService(hSCManager, pName, bWide);
    if (hService == NULL) {
        WriteErrorText(GetLastError(), retString, cchRetString, bWide);
        CloseServiceHandle(hSCManager);
        return -1;
    }

    rc = EnumActiveDependents(hService, lpServices, &cbBytesNeeded, &ServicesReturned, bWide);
    if (!rc) {
        WriteErrorText(GetLastError(), retString, cchRetString, bWide);
        CloseServiceHandle(hService);
        CloseServiceHandle(hSCManager);
        return -1;
    }

    CloseServiceHandle(hService);
    CloseServiceHandle(hSCManager);

    // Each name needs room for itself and the terminator beyond the text so far (the ";"
    // before a later name is not counted).
    FormPut(retString, 0, '\0', bWide);
    cchText = 0;
    for (i = 0; i < ServicesReturned; ++i) {
        pServiceName = ServiceName(lpServices, i, bWide);
        cchName = FormLength(pServiceName, bWide);
        if (cchText + cchName + 1 >= cchRetString)
            return -2;
        if (i > 0)
            FormPut(retString, cchText++, ';', bWide);
        FormCopy(retString, cchText, pServiceName, cchName + 1, bWide);
        cchText += cchName;
    }
    return 0;
}

// The exports: a service manager that cannot be opened ends the calling process through the
// run-time's exit with -1, the message already written.
static int ServerDependentsOrEnd(const void* pName, void* retString, unsigned long cchRetString, int bWide)
{
    int bNoManager;
    int rc;

    rc = ServerDependents(pName, retString, cchRetString, bWide, &bNoManager);
    if (bNoManager)
        exit(-1);
    return rc;
}

extern "C" int SKAPI sk_getServerDependents(const char* pName, char* retString, unsigned long sizeRetString)
{
    return ServerDependentsOrEnd(pName, retString, sizeRetString, 0);
}

extern "C" int SKAPI sk_getServerDependentsW(const wchar_t* pName, wchar_t* retString, unsigned long cchRetString)
{
    return ServerDependentsOrEnd(pName, retString, cchRetString, 1);
}

// The hosts' form: -1 whenever the service manager cannot be opened too, and a message
// without the line end that the system's texts close with, since a host shows it as a value
// (an NSIS variable, a property, a quoted text in the installer's log).
static int ServerDependentsForHost(const void* pName, void* retString, unsigned long cchRetString, int bWide)
{
    int bNoManager;
    unsigned long cch;
    int rc;

    rc = ServerDependents(pName, retString, cchRetString, bWide, &bNoManager);
    if (rc != -1 || retString == NULL || cchRetString == 0)
        return rc;
    cch = FormLength(retString, bWide);
    while (cch > 0) {
        unsigned int ch = bWide ? (unsigned int)((const wchar_t*)retString)[cch - 1]
                                : (unsigned int)((const unsigned char*)retString)[cch - 1];
        if (ch != '\r' && ch != '\n')
            break;
        FormPut(retString, --cch, '\0', bWide);
    }
    return rc;
}

int ServerDependentsInHost(const char* pName, char* retString, unsigned long sizeRetString)
{
    return ServerDependentsForHost(pName, retString, sizeRetString, 0);
}

int ServerDependentsInHostW(const wchar_t* pName, wchar_t* retString, unsigned long cchRetString)
{
    return ServerDependentsForHost(pName, retString, cchRetString, 1);
}
