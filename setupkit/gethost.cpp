// sk_gethostname: the local host name, inside the network-stack scope.
#include "platform.h"
#include "setupkit.h"

extern "C" int SKAPI sk_gethostname(char* name, int cbNameLength)
{
    int rc = 0;
    WORD wVersionRequested;
    WSADATA wsaData;
    int err;

    wVersionRequested = MAKEWORD(2, 0);
    err = WSAStartup(wVersionRequested, &wsaData);
    if (err != 0)
        return -2;

    rc = gethostname(name, cbNameLength);
    if (rc != 0)
        rc = WSAGetLastError();

    WSACleanup();
    return rc;
}
