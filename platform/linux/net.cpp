// Windows Sockets on Linux: addresses, name lookup, stream sockets and the wait for readable
// sockets, carried out on BSD sockets with the behaviour that the Windows calls have.
//
// - A socket handle is the descriptor itself; only descriptors that socket() handed out
//   are taken as sockets, anything else fails with WSAENOTSOCK.
// - Failures set the thread's last error (WSAGetLastError) to the Winsock code, never errno.
// - send() passes MSG_NOSIGNAL: a send to a peer that has closed fails, it raises no SIGPIPE.
// - Blocking connect, send and recv are not cut short by signals (Winsock's are not); a
//   select() that a signal interrupts fails with WSAEINTR.
// - The waits of select() and recv() run on the layer's clock (clock.cpp): a time-out that
//   nothing can end sooner passes on the clock at once.
#include "internal.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstring>
#include <set>
#include <vector>

namespace skplat {
namespace detail {
namespace {

// The Windows values that the modules pass.
const int kWinAfInet = 2;
const int kWinSockStream = 1;
const int kWinSolSocket = 0xffff;
const int kWinSoLinger = 0x0080;

// One set for the whole process, unlike the host entry, which each thread has to itself. socket()
// adds to it, closesocket() takes out, and reset_net() empties it.
std::set<int>& sockets() {
    static std::set<int> s;
    return s;
}

// The range is tested before the cast because SOCKET is wider than int on a 64-bit system:
// 0x100000003 cut to an int would be 3 and could match a socket that is open.
bool is_socket(SOCKET s) { return s <= (SOCKET)INT_MAX && sockets().count((int)s) != 0; }

// Turns the errno of a failed system call into the Winsock code. Several values share one code,
// and one that is not listed comes out as WSAENETDOWN. Read errno right after the failing call,
// since later calls may change it.
long wsa_from_errno(int e) {
    switch (e) {
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case EACCES: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    // With MSG_NOSIGNAL a send on a broken connection gives EPIPE; callers see it as a reset.
    case EPIPE:
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAENETDOWN;
    }
}

// Hands back SOCKET_ERROR so that a caller can record the code and return in one statement.
// Functions that return a SOCKET put it left of a comma and give all ones instead.
int fail_with(long code) {
    set_last_error(code);
    return SOCKET_ERROR;
}

// The checks that every call on a socket makes first; 0 when the call may go on.
int check(const Fault& f, long injected, bool needs_socket, SOCKET s) {
    // The order decides which error wins: no start-up first, then the injected failure, then a bad
    // handle. An injected failure therefore shows even on a handle that is not a socket. When
    // f.error is 0 the caller's own default is used, such as WSAECONNREFUSED for connect.
    if (count(kWsa) <= 0) return fail_with(WSANOTINITIALISED);
    if (f.fail) return fail_with(f.error ? f.error : injected);
    if (needs_socket && !is_socket(s)) return fail_with(WSAENOTSOCK);
    return 0;
}

// The host entry of the calling thread's last lookup.
struct HostEntry {
    // Owns all the memory that entry points into: h_name is in name, h_addr_list is list, and list
    // points into addrs. Changing name or addrs makes the pointers of an earlier result stale.
    std::string name;
    std::vector<std::array<char, 4>> addrs;
    std::vector<char*> list;
    // Only the terminating null: aliases are not reported.
    char* aliases[1] = {nullptr};
    hostent entry;
};

// The caller gets a pointer into this object and must not free it.
HostEntry& host_entry() {
    thread_local HostEntry h;
    return h;
}

std::string sock_text(SOCKET s) { return std::to_string((long long)s); }

} // namespace

// Closes the sockets still open, then forgets them. Without the clear, a number that the system
// later gives to another file would still pass is_socket().
void reset_net() {
    for (int fd : sockets()) ::close(fd);
    sockets().clear();
}

} // namespace detail

u_long inet_addr(const char* cp) {
    detail::enter("inet_addr", cp ? cp : "(null)");
    ::in_addr a;
    if (cp == nullptr || ::inet_aton(cp, &a) == 0) return 0xffffffffu;
    return a.s_addr;
}

hostent* gethostbyname(const char* name) {
    detail::Fault f = detail::enter("gethostbyname", name ? name : "(null)");
    if (detail::check(f, WSAHOST_NOT_FOUND, false, 0) != 0) return nullptr;
    if (name == nullptr) {
        detail::set_last_error(WSAEFAULT);
        return nullptr;
    }
    ::addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    // IPv4 only, because each address in the result is 4 bytes long. Naming one socket type keeps
    // getaddrinfo from listing each address once per type.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    ::addrinfo* res = nullptr;
    int rc = ::getaddrinfo(name, nullptr, &hints, &res);
    if (rc != 0) {
        // getaddrinfo returns its own codes rather than errno values, so wsa_from_errno does not
        // apply. Codes not picked out below stay WSANO_RECOVERY.
        long code = WSANO_RECOVERY;
        if (rc == EAI_NONAME) code = WSAHOST_NOT_FOUND;
#ifdef EAI_NODATA
        if (rc == EAI_NODATA) code = WSANO_DATA;
#endif
        if (rc == EAI_AGAIN) code = WSATRY_AGAIN;
        detail::set_last_error(code);
        return nullptr;
    }
    detail::HostEntry& h = detail::host_entry();
    // The canonical name comes only in the first result; the name asked for stands in when there
    // is none.
    h.name = res->ai_canonname ? res->ai_canonname : name;
    h.addrs.clear();
    for (::addrinfo* p = res; p != nullptr; p = p->ai_next) {
        if (p->ai_family != AF_INET) continue;
        std::array<char, 4> a;
        std::memcpy(a.data(), &((::sockaddr_in*)p->ai_addr)->sin_addr, 4);
        // Keeps the first of equal addresses, in the resolver's order.
        bool seen = false;
        for (const std::array<char, 4>& b : h.addrs) seen = seen || a == b;
        if (!seen) h.addrs.push_back(a);
    }
    ::freeaddrinfo(res);
    if (h.addrs.empty()) {
        detail::set_last_error(WSANO_DATA);
        return nullptr;
    }
    // The pointers are taken only once addrs is complete, because a push_back may move its
    // elements. The loop goes by reference for the same reason: a copy's data() would dangle.
    h.list.clear();
    for (std::array<char, 4>& a : h.addrs) h.list.push_back(a.data());
    h.list.push_back(nullptr);
    h.entry.h_name = &h.name[0];
    h.entry.h_aliases = h.aliases;
    h.entry.h_addrtype = detail::kWinAfInet;
    h.entry.h_length = 4;
    h.entry.h_addr_list = h.list.data();
    return &h.entry;
}

// The parentheses around the name keep a system macro htons from expanding here. The cast drops
// what the shift pushes above 16 bits: 0x1234 gives 0x12 | 0x123400 = 0x123412, cut to 0x3412.
u_short(htons)(u_short hostshort) {
    detail::enter("htons", std::to_string(hostshort));
    return (u_short)((hostshort >> 8) | (hostshort << 8));
}

SOCKET socket(int af, int type, int protocol) {
    detail::Fault f = detail::enter("socket", std::to_string(af) + " " + std::to_string(type) + " " +
                                                  std::to_string(protocol));
    // All ones is the value that the modules know as INVALID_SOCKET.
    if (detail::check(f, WSAEMFILE, false, 0) != 0) return (SOCKET)~(SOCKET)0;
    if (af != detail::kWinAfInet) return detail::fail_with(WSAEAFNOSUPPORT), (SOCKET)~(SOCKET)0;
    if (type != detail::kWinSockStream) return detail::fail_with(WSAESOCKTNOSUPPORT), (SOCKET)~(SOCKET)0;
    if (protocol != 0 && protocol != IPPROTO_TCP)
        return detail::fail_with(WSAEPROTONOSUPPORT), (SOCKET)~(SOCKET)0;
    // SOCK_CLOEXEC keeps the descriptor from being inherited by a program started with exec.
    // Protocol 0 means TCP for this pair, so both accepted values of protocol end up the same.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return detail::fail_with(detail::wsa_from_errno(errno)), (SOCKET)~(SOCKET)0;
    // Until it is in the set, every call that takes a socket would refuse the descriptor. The
    // count raised here is lowered again by closesocket().
    detail::sockets().insert(fd);
    detail::track(detail::kSocket, +1);
    return (SOCKET)fd;
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    detail::Fault f = detail::enter("setsockopt", detail::sock_text(s) + " " + std::to_string(level) + " " +
                                                      std::to_string(optname) + " " + std::to_string(optlen));
    if (detail::check(f, WSAENETDOWN, true, s) != 0) return SOCKET_ERROR;
    // SO_LINGER is the one option carried out, recognised by its Windows numbers.
    if (level != detail::kWinSolSocket || optname != detail::kWinSoLinger) return detail::fail_with(WSAENOPROTOOPT);
    // The Windows record: two 16-bit fields, 4 bytes.
    if (optval == nullptr || optlen < (int)sizeof(linger)) return detail::fail_with(WSAEFAULT);
    // Copied out with memcpy because optval need not be aligned. The system's ::linger has int
    // fields, so the values go over one by one: bytes 01 00 05 00 become on, 5 seconds.
    linger lin;
    std::memcpy(&lin, optval, sizeof lin);
    ::linger l;
    l.l_onoff = lin.l_onoff != 0;
    l.l_linger = lin.l_linger;
    if (::setsockopt((int)s, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0)
        return detail::fail_with(detail::wsa_from_errno(errno));
    return 0;
}

int connect(SOCKET s, const sockaddr* name, int namelen) {
    std::string where = "(null)";
    // The address is formatted before the checks because enter takes it as text, so a null or
    // short name must be caught here already. The failure itself is reported further down, after
    // the common checks.
    if (name != nullptr && namelen >= (int)sizeof(sockaddr_in)) {
        const sockaddr_in* in = (const sockaddr_in*)name;
        char text[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        where = std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
    }
    detail::Fault f = detail::enter("connect", detail::sock_text(s) + " " + where + " " + std::to_string(namelen));
    if (detail::check(f, WSAECONNREFUSED, true, s) != 0) return SOCKET_ERROR;
    if (name == nullptr || namelen < (int)sizeof(sockaddr_in)) return detail::fail_with(WSAEFAULT);
    const sockaddr_in* in = (const sockaddr_in*)name;
    if (in->sin_family != detail::kWinAfInet) return detail::fail_with(WSAEAFNOSUPPORT);
    ::sockaddr_in sa;
    // The system's own record is filled field by field. Port and address are in network byte order
    // on both sides and must not be swapped.
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = in->sin_port;
    sa.sin_addr.s_addr = in->sin_addr.s_addr;
    if (::connect((int)s, (::sockaddr*)&sa, sizeof sa) == 0) return 0;
    if (errno != EINTR) return detail::fail_with(detail::wsa_from_errno(errno));
    // Cut short by a signal: the attempt goes on in the kernel; wait for its end.
    for (;;) {
        ::pollfd p = {(int)s, POLLOUT, 0};
        // Waits without limit, in real time. POLLOUT comes when the attempt has ended, whether it
        // succeeded or not.
        int n = ::poll(&p, 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return detail::fail_with(detail::wsa_from_errno(errno));
        int err = 0;
        socklen_t len = sizeof err;
        // SO_ERROR holds the outcome of the attempt: 0 when connected, otherwise the errno that
        // connect would have given.
        if (::getsockopt((int)s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        return err == 0 ? 0 : detail::fail_with(detail::wsa_from_errno(err));
    }
}

int send(SOCKET s, const char* buf, int len, int flags) {
    detail::Fault f = detail::enter("send", detail::sock_text(s) + " " + std::to_string(len) + " " +
                                                std::to_string(flags));
    if (detail::check(f, WSAECONNRESET, true, s) != 0) return SOCKET_ERROR;
    // A null buffer is accepted only with length 0.
    if (len < 0 || (buf == nullptr && len > 0)) return detail::fail_with(WSAEFAULT);
    // These flags have the same bits on both systems, so they can be passed on unchanged; any
    // other bit is refused.
    if (flags & ~(MSG_OOB | MSG_DONTROUTE)) return detail::fail_with(WSAEOPNOTSUPP);
    for (;;) {
        // May send fewer bytes than len, and the caller must then send the rest. EINTR is reported
        // only when nothing was sent, so trying again repeats no bytes.
        ssize_t n = ::send((int)s, buf, (size_t)len, flags | MSG_NOSIGNAL);
        if (n >= 0) return (int)n;
        if (errno != EINTR) return detail::fail_with(detail::wsa_from_errno(errno));
    }
}

int recv(SOCKET s, char* buf, int len, int flags) {
    detail::Fault f = detail::enter("recv", detail::sock_text(s) + " " + std::to_string(len) + " " +
                                                std::to_string(flags));
    if (detail::check(f, WSAECONNRESET, true, s) != 0) return SOCKET_ERROR;
    if (len < 0 || (buf == nullptr && len > 0)) return detail::fail_with(WSAEFAULT);
    if (flags & ~(MSG_OOB | MSG_PEEK)) return detail::fail_with(WSAEOPNOTSUPP);
    for (;;) {
        // A receive that has to wait waits on the layer's clock, as select does.
        bool waits = !(flags & MSG_OOB) && len > 0;
        // Out-of-band data does not show as POLLIN, and an empty receive has nothing to wait for;
        // both go straight to the system call.
        if (waits) {
            std::vector<::pollfd> polls(1, ::pollfd{(int)s, POLLIN, 0});
            if (detail::wait_ready(polls, -1) < 0) {
                if (errno == EINTR) continue;
                return detail::fail_with(detail::wsa_from_errno(errno));
            }
        }
        // MSG_DONTWAIT keeps the waiting in wait_ready. If another thread took the bytes in
        // between, the call gives EAGAIN and the loop waits again instead of blocking in the
        // kernel. A result of 0 for a len above 0 means that the peer has closed its side.
        ssize_t n = ::recv((int)s, buf, (size_t)len, flags | (waits ? MSG_DONTWAIT : 0));
        if (n >= 0) return (int)n;
        if (waits && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (errno != EINTR) return detail::fail_with(detail::wsa_from_errno(errno));
    }
}

int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout) {
    auto size = [](const fd_set* s) { return s ? std::to_string(s->fd_count) : std::string("-"); };
    std::string wait = timeout ? std::to_string(timeout->tv_sec) + "." + std::to_string(timeout->tv_usec) : "inf";
    detail::Fault f = detail::enter("select", std::to_string(nfds) + " " + size(readfds) + " " + size(writefds) +
                                                  " " + size(exceptfds) + " " + wait);
    if (detail::check(f, WSAENETDOWN, false, 0) != 0) return SOCKET_ERROR;
    fd_set* sets[3] = {readfds, writefds, exceptfds};
    // Both tables are indexed like sets. poll reports POLLHUP and POLLERR without being asked, and
    // they count as readable and writable, so a broken connection ends the wait and the next call
    // on it shows the error.
    const short asked[3] = {POLLIN, POLLOUT, POLLPRI};
    const short ready[3] = {POLLIN | POLLHUP | POLLERR | POLLRDHUP, POLLOUT | POLLHUP | POLLERR, POLLPRI};
    std::vector<::pollfd> polls;
    for (int k = 0; k < 3; ++k) {
        if (sets[k] == nullptr) continue;
        // Tested before the loop, since fd_array has 64 places.
        if (sets[k]->fd_count > 64) return detail::fail_with(WSAEINVAL);
        for (u_int i = 0; i < sets[k]->fd_count; ++i) {
            SOCKET s = sets[k]->fd_array[i];
            if (!detail::is_socket(s)) return detail::fail_with(WSAENOTSOCK);
            // Each socket gets one poll entry, however many sets name it: socket 5 in both readfds
            // and writefds gives one entry with POLLIN | POLLOUT.
            size_t j = 0;
            while (j < polls.size() && polls[j].fd != (int)s) ++j;
            if (j == polls.size()) polls.push_back({(int)s, 0, 0});
            polls[j].events |= asked[k];
        }
    }
    // With no socket at all the call fails, as on Windows, so it cannot serve as a plain sleep.
    if (polls.empty()) return detail::fail_with(WSAEINVAL);
    long long ms = -1;
    if (timeout != nullptr) {
        if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return detail::fail_with(WSAEINVAL);
        // Microseconds are rounded up so that a short wait does not become none: 1 gives 1 ms,
        // 1500 gives 2 ms, and 0 stays 0, a look without waiting.
        ms = (long long)timeout->tv_sec * 1000 + (timeout->tv_usec + 999) / 1000;
    }
    // The sets are changed only after this point, which leaves them as they were on any failure.
    if (detail::wait_ready(polls, ms) < 0) return detail::fail_with(detail::wsa_from_errno(errno));
    int n = 0;
    for (int k = 0; k < 3; ++k) {
        if (sets[k] == nullptr) continue;
        // Packs the ready sockets to the front of the same array. kept never passes i, so no entry
        // is overwritten before it is read.
        u_int kept = 0;
        for (u_int i = 0; i < sets[k]->fd_count; ++i) {
            SOCKET s = sets[k]->fd_array[i];
            bool dup = false;
            for (u_int m = 0; m < kept; ++m) dup = dup || sets[k]->fd_array[m] == s;
            // This search has no end test: every socket got its entry in the first pass, and
            // wait_ready must leave the entries in place.
            size_t j = 0;
            while (polls[j].fd != (int)s) ++j;
            if (!dup && (polls[j].revents & ready[k])) sets[k]->fd_array[kept++] = s;
        }
        sets[k]->fd_count = kept;
        // A socket ready in two sets counts twice. After a time-out every given set is empty and
        // the result is 0.
        n += (int)kept;
    }
    return n;
}

// Works behind FD_ISSET, and after select it tells whether a socket was ready. It needs no
// start-up and sets no last error.
int __WSAFDIsSet(SOCKET fd, fd_set* set) {
    detail::enter("__WSAFDIsSet", detail::sock_text(fd));
    if (set == nullptr) return 0;
    // A count above 64 is cut so that the loop stays inside the array.
    u_int n = set->fd_count < 64 ? set->fd_count : 64;
    for (u_int i = 0; i < n; ++i)
        if (set->fd_array[i] == fd) return 1;
    return 0;
}

// Does not go through check(), because that would return on an injected failure before the socket
// is closed.
int closesocket(SOCKET s) {
    detail::Fault f = detail::enter("closesocket", detail::sock_text(s));
    if (detail::count(detail::kWsa) <= 0) return detail::fail_with(WSANOTINITIALISED);
    if (!detail::is_socket(s)) return detail::fail_with(WSAENOTSOCK);
    // The socket is gone even when the close reports a failure.
    ::close((int)s);
    // The system may give the number out again at once, so it must not stay in the set. A second
    // closesocket() on it then fails with WSAENOTSOCK and leaves the count alone.
    detail::sockets().erase((int)s);
    detail::track(detail::kSocket, -1);
    if (f.fail) return detail::fail_with(f.error ? f.error : WSAENETDOWN);
    return 0;
}

} // namespace skplat
