// Windows Sockets on Linux: the start and stop of the stack, its last error, the host name
// (the machine's, or the one that sim::set_host_name gave).
#include "internal.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace skplat {

int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
    detail::Fault f = detail::enter("WSAStartup", std::to_string(wVersionRequested));
    if (f.fail) return f.error ? (int)f.error : WSASYSNOTREADY;
    if (lpWSAData == nullptr) return WSAEFAULT;
    if ((wVersionRequested & 0xFF) < 1) return WSAVERNOTSUPPORTED;
    std::memset(lpWSAData, 0, sizeof *lpWSAData);
    WORD granted = (wVersionRequested & 0xFF) >= 2 ? MAKEWORD(2, 0) : wVersionRequested;
    lpWSAData->wVersion = granted;
    lpWSAData->wHighVersion = MAKEWORD(2, 2);
    std::strcpy(lpWSAData->szDescription, "development sockets");
    std::strcpy(lpWSAData->szSystemStatus, "Running");
    detail::track(detail::kWsa, +1);
    return 0;
}

int WSACleanup(void) {
    detail::Fault f = detail::enter("WSACleanup");
    if (detail::count(detail::kWsa) <= 0) {
        detail::set_last_error(WSANOTINITIALISED);
        return SOCKET_ERROR;
    }
    // The stop takes effect even when it reports a failure. What the thread's last error
    // holds after the last stop is not to be relied on: here it becomes WSANOTINITIALISED,
    // so that an error read too late shows.
    detail::track(detail::kWsa, -1);
    if (detail::count(detail::kWsa) == 0) detail::set_last_error(WSANOTINITIALISED);
    if (f.fail) {
        detail::set_last_error(f.error ? f.error : WSAEINVAL);
        return SOCKET_ERROR;
    }
    return 0;
}

int WSAGetLastError(void) {
    detail::enter("WSAGetLastError");
    return (int)detail::last_error();
}

int gethostname(char* name, int namelen) {
    detail::Fault f = detail::enter("gethostname", std::to_string(namelen));
    if (detail::count(detail::kWsa) <= 0) {
        detail::set_last_error(WSANOTINITIALISED);
        return SOCKET_ERROR;
    }
    if (f.fail) {
        detail::set_last_error(f.error ? f.error : 10050 /* WSAENETDOWN */);
        return SOCKET_ERROR;
    }
    char host[256];
    std::string simulated;
    if (detail::simulated_host_name(&simulated)) {
        std::snprintf(host, sizeof host, "%s", simulated.c_str());
    } else if (::gethostname(host, sizeof host) != 0) {
        detail::set_last_error(10050);
        return SOCKET_ERROR;
    }
    host[sizeof host - 1] = '\0';
    size_t need = std::strlen(host) + 1;
    if (name == nullptr || namelen < 0 || (size_t)namelen < need) {
        detail::set_last_error(WSAEFAULT);
        return SOCKET_ERROR;
    }
    std::memcpy(name, host, need);
    return 0;
}

} // namespace skplat
