// sk_getServerDependents: the names of the active services that depend on a service, joined
// by ";", or the system's message text when a service call fails.
#include "platform.h"
#include "setupkit.h"

// The system's message for dwError in the user's default language into retString, cut to
// sizeRetString - 1 characters and NUL-terminated when it is longer; the empty text when the
// system has no text for it. A formatting that fails leaves the caller's buffer undefined,
// so a text too long for it is formatted again into room of our own and copied as far as it
// fits.
static void WriteErrorText(DWORD dwError, char* retString, unsigned long sizeRetString)
{
    char szText[4096];
    DWORD cchText;

    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, NULL, dwError, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                       retString, sizeRetString, NULL) != 0)
        return;
    cchText = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, NULL, dwError, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             szText, sizeof szText, NULL);
    if (cchText == 0 || cchText >= sizeof szText) {
        retString[0] = '\0';
        return;
    }
    if (cchText > sizeRetString - 1)
        cchText = sizeRetString - 1;
    memcpy(retString, szText, cchText);
    retString[cchText] = '\0';
}

extern "C" int SKAPI sk_getServerDependents(const char* pName, char* retString, unsigned long sizeRetString)
{
    SC_HANDLE hSCManager;
    SC_HANDLE hService;
    alignas(ENUM_SERVICE_STATUSA) BYTE lpServices[4096];
    LPENUM_SERVICE_STATUSA lpESS;
    DWORD cbBytesNeeded = 0;
    DWORD ServicesReturned = 0;
    BOOL rc;
    char* lpCopyTo;
    DWORD i;

    if (pName == NULL || retString == NULL) {
        if (retString != NULL && sizeRetString > 0)
            retString[0] = '\0';
        return -1;
    }
    if (sizeRetString == 0)
        return -2;

    hSCManager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    if (hSCManager == NULL) {
        WriteErrorText(GetLastError(), retString, sizeRetString);
        exit(-1);
    }

    hService = OpenServiceA(hSCManager, pName, SERVICE_ALL_ACCESS);
    if (hService == NULL) {
        WriteErrorText(GetLastError(), retString, sizeRetString);
        CloseServiceHandle(hSCManager);
        return -1;
    }

    lpESS = (LPENUM_SERVICE_STATUSA)lpServices;
    rc = EnumDependentServicesA(hService, SERVICE_ACTIVE, lpESS, 1024, &cbBytesNeeded, &ServicesReturned);
    if (!rc) {
        WriteErrorText(GetLastError(), retString, sizeRetString);
        CloseServiceHandle(hService);
        CloseServiceHandle(hSCManager);
        return -1;
    }

    CloseServiceHandle(hService);
    CloseServiceHandle(hSCManager);

    retString[0] = '\0';
    for (i = 0; i < ServicesReturned; ++i) {
        if (strlen(retString) + strlen(lpESS[i].lpServiceName) + 1 >= sizeRetString)
            return -2;
        lpCopyTo = retString + strlen(retString);
        if (i > 0)
            *lpCopyTo++ = ';';
        strcpy(lpCopyTo, lpESS[i].lpServiceName);
    }
    return 0;
}
