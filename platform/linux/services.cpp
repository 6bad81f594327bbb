// The simulated Service Control Manager, and the system's message texts in words of our own.
// Services are looked up without regard to letter case, as the system does; handles are
// counted as resources until they are closed.
#include "internal.h"
#include "sim_services.h"

#include <cstring>
#include <map>

namespace skplat {
namespace detail {
namespace {

struct Open {
    bool manager;
    std::string service;   // folded name of the service for a service handle
    DWORD access;
};

struct Manager {
    std::vector<sim::Service> services;   // in the order of installation
    long deny_manager = 0;
    std::map<SC_HANDLE, Open> open;
    uintptr_t next = 0x5000;
    uint32_t last_needed = 0;
};

Manager& scm() {
    static Manager m;
    return m;
}

const sim::Service* find_service(const std::string& folded) {
    for (const sim::Service& s : scm().services)
        if (fold_case(s.name) == folded) return &s;
    return nullptr;
}

SC_HANDLE new_handle(const Open& o) {
    Manager& m = scm();
    SC_HANDLE h = (SC_HANDLE)(m.next);
    m.next += 4;
    m.open[h] = o;
    track(kHandle, +1);
    return h;
}

bool in_state(uint32_t current, DWORD wanted) {
    bool stopped = current == SERVICE_STOPPED;
    return ((wanted & SERVICE_ACTIVE) && !stopped) || ((wanted & SERVICE_INACTIVE) && stopped);
}

} // namespace

void reset_services() { scm() = Manager(); }

} // namespace detail

SC_HANDLE OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess) {
    detail::Fault f = detail::enter("OpenSCManagerA", std::string(lpMachineName ? lpMachineName : "-") + " " +
                                                          (lpDatabaseName ? lpDatabaseName : "-") + " " +
                                                          std::to_string(dwDesiredAccess));
    detail::Manager& m = detail::scm();
    if (f.fail || m.deny_manager != 0) {
        detail::set_last_error(f.fail ? (f.error ? f.error : ERROR_ACCESS_DENIED) : m.deny_manager);
        return nullptr;
    }
    if (lpMachineName != nullptr && *lpMachineName != '\0') {
        detail::set_last_error(1722 /* RPC_S_SERVER_UNAVAILABLE */);
        return nullptr;
    }
    if (lpDatabaseName != nullptr && detail::fold_case(lpDatabaseName) != "servicesactive") {
        detail::set_last_error(1065 /* ERROR_DATABASE_DOES_NOT_EXIST */);
        return nullptr;
    }
    return detail::new_handle({true, std::string(), dwDesiredAccess});
}

SC_HANDLE OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess) {
    detail::Fault f = detail::enter("OpenServiceA", std::string(lpServiceName ? lpServiceName : "-") + " " +
                                                        std::to_string(dwDesiredAccess));
    detail::Manager& m = detail::scm();
    if (f.fail) {
        detail::set_last_error(f.error ? f.error : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    auto h = m.open.find(hSCManager);
    if (h == m.open.end() || !h->second.manager) {
        detail::set_last_error(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (lpServiceName == nullptr || *lpServiceName == '\0') {
        detail::set_last_error(ERROR_INVALID_NAME);
        return nullptr;
    }
    std::string key = detail::fold_case(lpServiceName);
    const sim::Service* s = detail::find_service(key);
    if (s == nullptr) {
        detail::set_last_error(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    if (s->deny_open) {
        detail::set_last_error(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return detail::new_handle({false, key, dwDesiredAccess});
}

BOOL EnumDependentServicesA(SC_HANDLE hService, DWORD dwServiceState, LPENUM_SERVICE_STATUSA lpServices,
                            DWORD cbBufSize, LPDWORD pcbBytesNeeded, LPDWORD lpServicesReturned) {
    detail::Manager& m = detail::scm();
    auto h = m.open.find(hService);
    std::string which = h == m.open.end() ? "invalid" : h->second.manager ? "manager" : h->second.service;
    detail::Fault f = detail::enter("EnumDependentServicesA", which + " " + std::to_string(dwServiceState) + " " +
                                                                  std::to_string(cbBufSize));
    if (f.fail) {
        detail::set_last_error(f.error ? f.error : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (h == m.open.end() || h->second.manager) {
        detail::set_last_error(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if ((h->second.access & SERVICE_ENUMERATE_DEPENDENTS) == 0) {
        detail::set_last_error(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (pcbBytesNeeded == nullptr || lpServicesReturned == nullptr || (lpServices == nullptr && cbBufSize != 0) ||
        dwServiceState == 0 || (dwServiceState & ~(DWORD)SERVICE_STATE_ALL) != 0) {
        detail::set_last_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }

    std::vector<const sim::Service*> found;
    for (const sim::Service& s : m.services) {
        if (!detail::in_state(s.state, dwServiceState)) continue;
        for (const std::string& d : s.depends_on)
            if (detail::fold_case(d) == h->second.service) {
                found.push_back(&s);
                break;
            }
    }
    size_t need = found.size() * sizeof(ENUM_SERVICE_STATUSA);
    for (const sim::Service* s : found) need += s->name.size() + 1 + s->display.size() + 1;

    *lpServicesReturned = 0;
    *pcbBytesNeeded = (DWORD)need;
    m.last_needed = (uint32_t)need;
    if (need > cbBufSize) {
        detail::set_last_error(ERROR_MORE_DATA);
        return FALSE;
    }
    // The records first, then each record's name and display name behind all of them.
    char* strings = (char*)lpServices + found.size() * sizeof(ENUM_SERVICE_STATUSA);
    for (size_t i = 0; i < found.size(); ++i) {
        ENUM_SERVICE_STATUSA& e = lpServices[i];
        std::memset(&e, 0, sizeof e);
        e.lpServiceName = strings;
        std::memcpy(strings, found[i]->name.c_str(), found[i]->name.size() + 1);
        strings += found[i]->name.size() + 1;
        e.lpDisplayName = strings;
        std::memcpy(strings, found[i]->display.c_str(), found[i]->display.size() + 1);
        strings += found[i]->display.size() + 1;
        e.ServiceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        e.ServiceStatus.dwCurrentState = found[i]->state;
    }
    *lpServicesReturned = (DWORD)found.size();
    detail::set_last_error(ERROR_SUCCESS);
    return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
    detail::Manager& m = detail::scm();
    auto h = m.open.find(hSCObject);
    std::string which = h == m.open.end() ? "invalid" : h->second.manager ? "manager" : "service " + h->second.service;
    detail::Fault f = detail::enter("CloseServiceHandle", which);
    if (h == m.open.end()) {
        detail::set_last_error(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The handle is gone even when the close reports a failure.
    m.open.erase(h);
    detail::track(detail::kHandle, -1);
    if (f.fail) {
        detail::set_last_error(f.error ? f.error : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                     DWORD nSize, va_list* Arguments) {
    detail::Fault f = detail::enter("FormatMessageA", std::to_string(dwFlags) + (lpSource ? " source " : " - ") +
                                                          std::to_string(dwMessageId) + " " +
                                                          std::to_string(dwLanguageId) + " " + std::to_string(nSize) +
                                                          (Arguments ? " args" : " -"));
    struct Text {
        DWORD code;
        const char* text;
    };
    const Text table[] = {
        {ERROR_SUCCESS, "Done; nothing went wrong."},
        {ERROR_FILE_NOT_FOUND, "No file by that name was found."},
        {ERROR_ACCESS_DENIED, "The account may not do that: access refused."},
        {ERROR_INVALID_HANDLE, "That handle is not an open one."},
        {ERROR_NOT_ENOUGH_MEMORY, "There was not enough memory for the request."},
        {ERROR_INVALID_PARAMETER, "One of the values passed is not valid."},
        {ERROR_INSUFFICIENT_BUFFER, "The area given for the result is too small."},
        {ERROR_INVALID_NAME, "That name is not well formed."},
        {ERROR_MORE_DATA, "There is more data than the area given for it can hold."},
        {ERROR_SERVICE_DOES_NOT_EXIST, "No service by that name is installed."},
        {1065, "No services database by that name exists."},
        {1722, "The machine named cannot be reached."},
    };
    // What a failed call leaves in the buffer is not defined: scribble over it, so that no
    // caller comes to rely on it.
    auto fail = [&](long error) -> DWORD {
        if (lpBuffer != nullptr && (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) == 0) std::memset(lpBuffer, '?', nSize);
        detail::set_last_error(error);
        return 0;
    };
    if (f.fail) return fail(f.error ? f.error : ERROR_MR_MID_NOT_FOUND);
    // Only the system's table, into the caller's buffer, is offered here.
    if ((dwFlags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                    FORMAT_MESSAGE_MAX_WIDTH_MASK)) != 0 ||
        (dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || lpBuffer == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    if (dwLanguageId != 0 && dwLanguageId != MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT))
        return fail(ERROR_RESOURCE_LANG_NOT_FOUND);
    for (const Text& t : table) {
        if (t.code != dwMessageId) continue;
        std::string text = std::string(t.text) + "\r\n";
        if (text.size() + 1 > nSize) return fail(ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(lpBuffer, text.c_str(), text.size() + 1);
        return (DWORD)text.size();
    }
    return fail(ERROR_MR_MID_NOT_FOUND);
}

} // namespace skplat

namespace sim {

void add_service(const Service& s) { skplat::detail::scm().services.push_back(s); }
void deny_manager(long error) { skplat::detail::scm().deny_manager = error; }
size_t service_record_size() { return sizeof(skplat::ENUM_SERVICE_STATUSA); }
uint32_t last_bytes_needed() { return skplat::detail::scm().last_needed; }

} // namespace sim
