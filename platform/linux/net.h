// Windows Sockets on Linux beyond the start and stop of winsock.cpp: addresses, name lookup, stream sockets and the wait
// for readable sockets, with the Windows records and constants. Included by platform.h
// inside namespace skplat. net.cpp carries the calls out on BSD sockets.
//
// The macros (constants and FD_ZERO/FD_SET) are the modules' alone: the layer's own
// sources see the system's macros of the same names instead.
#pragma once

typedef unsigned char u_char;
typedef unsigned short u_short;
typedef unsigned int u_int;
typedef uint32_t u_long;   // 32 bits, as on Windows
typedef uintptr_t SOCKET;

struct in_addr {
    u_long s_addr;          // network byte order
};
struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};
struct sockaddr_in {
    short sin_family;
    u_short sin_port;       // network byte order
    struct in_addr sin_addr;
    char sin_zero[8];
};
struct hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;     // null-terminated
};
struct linger {
    u_short l_onoff;
    u_short l_linger;
};
struct fd_set {
    u_int fd_count;         // how many of fd_array are in use
    SOCKET fd_array[64];
};
struct timeval {
    long tv_sec;
    long tv_usec;
};

#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEMSGSIZE 10040
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAEHOSTUNREACH 10065
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004

#ifndef SKPLAT_IMPLEMENTATION
#define AF_INET 2
#define SOCK_STREAM 1
#define SOL_SOCKET 0xffff
#define SO_LINGER 0x0080
#define INADDR_NONE 0xffffffffu
#define INVALID_SOCKET ((skplat::SOCKET)(~(skplat::SOCKET)0))
#define FD_SETSIZE 64

// The set rule of Windows: a socket already in the set is not added again, and nothing is
// added once the set is full.
#define FD_ZERO(set) (((skplat::fd_set*)(set))->fd_count = 0)
#define FD_SET(fd, set)                                                                       \
    do {                                                                                      \
        skplat::u_int sk_i_;                                                                  \
        skplat::fd_set* sk_s_ = (skplat::fd_set*)(set);                                       \
        for (sk_i_ = 0; sk_i_ < sk_s_->fd_count; ++sk_i_)                                     \
            if (sk_s_->fd_array[sk_i_] == (skplat::SOCKET)(fd)) break;                        \
        if (sk_i_ == sk_s_->fd_count && sk_s_->fd_count < 64) {                               \
            sk_s_->fd_array[sk_i_] = (skplat::SOCKET)(fd);                                    \
            sk_s_->fd_count++;                                                                \
        }                                                                                     \
    } while (0)
#define FD_ISSET(fd, set) skplat::__WSAFDIsSet((skplat::SOCKET)(fd), (skplat::fd_set*)(set))
#endif

u_long inet_addr(const char* cp);
// The entry lives in storage of the calling thread until its next lookup, as on Windows.
struct hostent* gethostbyname(const char* name);
u_short htons(u_short hostshort);
SOCKET socket(int af, int type, int protocol);
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int connect(SOCKET s, const struct sockaddr* name, int namelen);
// A send to a peer that has closed fails with WSAECONNRESET or WSAESHUTDOWN; it never
// raises a broken-pipe signal in the process.
int send(SOCKET s, const char* buf, int len, int flags);
int recv(SOCKET s, char* buf, int len, int flags);
// nfds is ignored, as on Windows; the time-out is not changed; on success each given set
// holds only its ready sockets, on failure the sets are left as they were. A wait cut short
// by a signal fails with WSAEINTR.
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const struct timeval* timeout);
int __WSAFDIsSet(SOCKET fd, fd_set* set);
int closesocket(SOCKET s);
