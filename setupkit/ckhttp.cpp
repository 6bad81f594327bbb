// IsHttpRunning and IsHttpRunningW: whether something that answers like an HTTP server
// listens on a host and TCP port. One connection, a second of listening, one 17-byte request,
// up to 45 seconds for the reply, one receive, and a look at the reply's first word.
#include "platform.h"
#include "setupkit.h"
#include "widetext.h"

// Fills psa with the port and the IPv4 address of pszHost: a dotted quad first, then a name
// lookup, of which only the first address is taken. 0 resolved, 1 not resolved.
static int SetAddress(const char* pszHost, unsigned short usPort, struct sockaddr_in* psa)
{
    struct hostent* entry;

    memset(psa, 0, sizeof *psa);
    psa->sin_family = AF_INET;
    psa->sin_port = htons(usPort);

    psa->sin_addr.s_addr = inet_addr(pszHost);
    if (psa->sin_addr.s_addr != INADDR_NONE)
        return 0;

    entry = gethostbyname(pszHost);
    if (entry == NULL || entry->h_addrtype != AF_INET)
        return 1;
    memcpy(&psa->sin_addr, entry->h_addr_list[0], entry->h_length);
    return 0;
}

// A blocking TCP socket with lingering off, connected to the host and port, into
// *pDescriptor. 0 connected; -1 failed, with no socket left open.
static int CreateConnection(const char* pszHost, unsigned short usPort, int* pDescriptor)
{
    struct sockaddr_in sa;
    struct linger lin;
    int optlen = 4;
    int sd;

    if (SetAddress(pszHost, usPort, &sa) != 0)
        return -1;

    sd = (int)socket(AF_INET, SOCK_STREAM, 0);
    if (sd == -1)
        return -1;

    lin.l_onoff = 0;
    lin.l_linger = 0;
    if (setsockopt(sd, SOL_SOCKET, SO_LINGER, (const char*)&lin, optlen) == -1) {
        closesocket(sd);
        return -1;
    }

    if (connect(sd, (struct sockaddr*)&sa, 16) == -1) {
        closesocket(sd);
        return -1;
    }

    *pDescriptor = sd;
    return 0;
}

// Waits up to secs seconds for sd to become readable: data has arrived or the peer has
// closed. A wait cut short by a signal is begun again. 0 readable, -1 otherwise.
static int WaitForData(int sd, int secs)
{
    fd_set fds;
    struct timeval t;
    int rc;

    t.tv_sec = secs;
    t.tv_usec = 0;
    FD_ZERO(&fds);
    FD_SET((SOCKET)sd, &fds);

rtn_eintr:
    rc = select(sd + 1, &fds, NULL, NULL, &t);
    if (rc == -1) {
        if (WSAGetLastError() == WSAEINTR)
            goto rtn_eintr;
        return -1;
    }

    if (__WSAFDIsSet((SOCKET)sd, &fds))
        return 0;
    return -1;
}

// 1 when the peer stays quiet for a second and then answers the request with a first word
// that begins with "HTTP/"; 0 when it speaks first, does not answer, or answers otherwise;
// -1 when the request cannot be sent or the reply cannot be received.
static int TestForHTTP(int sd)
{
    const char getstr[] = "GET / HTTP/1.0\n\n";
    const char PROTO[] = "HTTP/";
    const int BUF_SZ = 100;
    char MaxBuf[BUF_SZ];
    char* ptr;

    // A peer that sends or closes before it is asked is no HTTP server.
    if (WaitForData(sd, 1) == 0)
        return 0;

    // The terminating zero byte goes out with the request: 17 bytes.
    if (send(sd, getstr, (int)strlen(getstr) + 1, 0) == -1)
        return -1;

    if (WaitForData(sd, 45) != 0)
        return 0;

    memset(MaxBuf, 0, BUF_SZ);
    if (recv(sd, MaxBuf, BUF_SZ, 0) == -1)
        return -1;
    MaxBuf[BUF_SZ - 1] = '\0';

    ptr = strchr(MaxBuf, ' ');
    if (ptr == NULL)
        return 0;
    *ptr = '\0';

    if (strncmp(PROTO, MaxBuf, strlen(PROTO)) == 0)
        return 1;
    return 0;
}

extern "C" int SKAPI IsHttpRunning(const char* pszHost, unsigned short usPort)
{
    WORD wVersionRequested;
    WSADATA wsaData;
    int err;
    int sd;
    int rc;

    if (pszHost == NULL)
        return -1;

    wVersionRequested = MAKEWORD(2, 0);
    err = WSAStartup(wVersionRequested, &wsaData);
    if (err != 0)
        return -2;

    if (CreateConnection(pszHost, usPort, &sd) == -1) {
        WSACleanup();
        return -1;
    }

    rc = TestForHTTP(sd);

    closesocket(sd);
    WSACleanup();
    return rc;
}

// The host of the wide form, which resolves only as plain ASCII: each character taken by its
// value. Any other character, or more than 255 of them (longer than any name that
// resolves), gives -1, as a host that does not resolve.
extern "C" int SKAPI IsHttpRunningW(const wchar_t* pszHost, unsigned short usPort)
{
    char szHost[256];

    if (pszHost == NULL || !ToAscii(pszHost, szHost, sizeof szHost))
        return -1;
    return IsHttpRunning(szHost, usPort);
}
