// sk_gethostname and sk_gethostnameW: the local host name, inside the network-stack scope.
// The wide form takes the name as the stack hands it out, in the ANSI code page, and converts
// it; the sizes it is given count characters.
#include "platform.h"
#include "setupkit.h"
#include "widetext.h"

// The host name converted from the ANSI code page into name (cchNameLength characters);
// 0, the stack's error code, or WSAEFAULT when the converted name and its terminator do not
// fit (the buffer's content is then undefined, as for the narrow form).
static int WideHostName(wchar_t* name, int cchNameLength)
{
    // Room for any host name the stack hands out.
    char szHost[256];

    if (gethostname(szHost, sizeof szHost) != 0)
        return WSAGetLastError();
    return FromAnsi(szHost, name, cchNameLength) ? 0 : WSAEFAULT;
}

// The name into name (cbNameLength bytes) or, for the wide form, into wname (cchNameLength
// characters).
static int HostName(char* name, int cbNameLength, wchar_t* wname, int cchNameLength, int bWide)
{
    int rc = 0;
    WORD wVersionRequested;
    WSADATA wsaData;
    int err;

    wVersionRequested = MAKEWORD(2, 0);
    err = WSAStartup(wVersionRequested, &wsaData);
    if (err != 0)
        return -2;

    if (bWide) {
        rc = WideHostName(wname, cchNameLength);
    } else {
        rc = gethostname(name, cbNameLength);
        if (rc != 0)
            rc = WSAGetLastError();
    }

    WSACleanup();
    return rc;
}

extern "C" int SKAPI sk_gethostname(char* name, int cbNameLength)
{
    return HostName(name, cbNameLength, NULL, 0, 0);
}

extern "C" int SKAPI sk_gethostnameW(wchar_t* name, int cchNameLength)
{
    return HostName(NULL, 0, name, cchNameLength, 1);
}
