// The simulated Service Control Manager, and the system's message texts in words of our own.
// Services are looked up without regard to letter case, as the system does; handles are
// counted as resources until they are closed. Names and texts are held as Unicode (UTF-8):
// the narrow calls convert them from and to the ANSI code page, the wide ones take them as
// they are.
#include "internal.h"
#include "sim_services.h"

#include <cstring>
#include <map>

namespace skplat {
namespace detail {
namespace {

// What an open handle stands for: either the manager or one service. Handles are plain keys into
// Manager::open, so the calls here read everything about a handle from this record.
struct Open {
    bool manager;
    std::string service;   // folded name of the service for a service handle
    // The rights asked for and granted at the open. They are not worked out again later, so
    // changing a service's grants does not affect handles already open.
    DWORD access;
};

// The whole state of the simulation, for both the calls and the sim functions. Each open handle
// has its own entry, so closing a manager handle leaves the service handles opened through it
// usable.
struct Manager {
    std::vector<sim::Service> services;   // in the order of installation
    // 0 means no refusal; any other value is the error that each open of the manager reports.
    long deny_manager = 0;
    // All bits set by default, so no requested right is refused until sim::manager_grants narrows
    // it.
    DWORD manager_grants = 0xFFFFFFFFu;
    std::map<SC_HANDLE, Open> open;
    // Only grows between resets, so a closed handle's value is not given out again and stays
    // invalid.
    uintptr_t next = 0x5000;
    uint32_t last_needed = 0;
    std::map<DWORD, std::string> messages;   // texts set by sim::set_message, UTF-8
};

// Built on the first call. A reset assigns to the same object, so references to it stay valid,
// while pointers to its services do not.
Manager& scm() {
    static Manager m;
    return m;
}

// Expects a name already passed through fold_case, which folds only A to Z. If two services share
// a name, the first installed is found. The pointer goes into the vector, so it holds only until
// the next add_service or reset.
const sim::Service* find_service(const std::string& folded) {
    for (const sim::Service& s : scm().services)
        if (fold_case(s.name) == folded) return &s;
    return nullptr;
}

SC_HANDLE new_handle(const Open& o) {
    Manager& m = scm();
    // The value is a number dressed as a pointer and is never dereferenced: the first handle is
    // 0x5000, the next 0x5004.
    SC_HANDLE h = (SC_HANDLE)(m.next);
    m.next += 4;
    m.open[h] = o;
    // Balanced by the -1 in CloseServiceHandle; sim::outstanding reports the difference.
    track(kHandle, +1);
    return h;
}

// Every state but SERVICE_STOPPED counts as active, so a paused (7) or starting (2) service
// matches SERVICE_ACTIVE. With both bits wanted, every service matches.
bool in_state(uint32_t current, DWORD wanted) {
    bool stopped = current == SERVICE_STOPPED;
    return ((wanted & SERVICE_ACTIVE) && !stopped) || ((wanted & SERVICE_INACTIVE) && stopped);
}

} // namespace

// Open handles are dropped without a track call. The counts still agree because sim::reset clears
// them before it calls this.
void reset_services() { scm() = Manager(); }

} // namespace detail

namespace detail {
namespace {

// The manager and service opens of both forms, with the names as UTF-8 (null for none).
SC_HANDLE open_manager(Fault f, const std::string* machine, const std::string* database, DWORD dwDesiredAccess) {
    Manager& m = scm();
    // An injected failure wins over deny_manager. If it carries no error code, ERROR_ACCESS_DENIED
    // stands in.
    if (f.fail || m.deny_manager != 0) {
        set_last_error(f.fail ? (f.error ? f.error : ERROR_ACCESS_DENIED) : m.deny_manager);
        return nullptr;
    }
    // Only the local machine exists: null and the empty name both mean it, and any other name is
    // unreachable.
    if (machine != nullptr && !machine->empty()) {
        set_last_error(1722 /* RPC_S_SERVER_UNAVAILABLE */);
        return nullptr;
    }
    // Null selects the default database. An empty name is not the same as null here and is
    // refused.
    if (database != nullptr && fold_case(*database) != "servicesactive") {
        set_last_error(1065 /* ERROR_DATABASE_DOES_NOT_EXIST */);
        return nullptr;
    }
    // Any requested bit outside the grants refuses the whole open. With grants 0x1 and a request
    // of 0x5, the leftover is 0x4, so no handle is given.
    if ((dwDesiredAccess & ~m.manager_grants) != 0) {
        set_last_error(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return new_handle({true, std::string(), dwDesiredAccess});
}

SC_HANDLE open_service(Fault f, SC_HANDLE hSCManager, const std::string* name, DWORD dwDesiredAccess) {
    Manager& m = scm();
    if (f.fail) {
        set_last_error(f.error ? f.error : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    auto h = m.open.find(hSCManager);
    // A service handle is refused too: services open only through a manager handle.
    if (h == m.open.end() || !h->second.manager) {
        set_last_error(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (name == nullptr || name->empty()) {
        set_last_error(ERROR_INVALID_NAME);
        return nullptr;
    }
    std::string key = fold_case(*name);
    const sim::Service* s = find_service(key);
    if (s == nullptr) {
        set_last_error(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    // Checked after the lookup, so an unknown name reports that it does not exist rather than that
    // access is denied.
    if (s->deny_open || (dwDesiredAccess & ~(DWORD)s->grants) != 0) {
        set_last_error(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // The folded key is kept, not the name as installed, so that enumerate can compare it directly
    // with folded dependency names.
    return new_handle({false, key, dwDesiredAccess});
}

// Describes the handle for the call log, and so must accept a handle that is not open.
std::string which_handle(SC_HANDLE hService) {
    Manager& m = scm();
    auto h = m.open.find(hService);
    return h == m.open.end() ? "invalid" : h->second.manager ? "manager" : h->second.service;
}

// The enumeration of both forms: the records first, then each record's name and display name
// behind all of them, in characters of the form's size (Char: char, the names in the ANSI
// code page; wchar_t, the names as held).
template <typename Record, typename Char>
BOOL enumerate(Fault f, SC_HANDLE hService, DWORD dwServiceState, Record* lpServices, DWORD cbBufSize,
               LPDWORD pcbBytesNeeded, LPDWORD lpServicesReturned,
               std::basic_string<Char> (*convert)(const std::string&)) {
    Manager& m = scm();
    auto h = m.open.find(hService);
    // The checks run in a fixed order: injected failure, handle, rights, arguments. Each returns
    // before the two output counts are written.
    if (f.fail) {
        set_last_error(f.error ? f.error : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (h == m.open.end() || h->second.manager) {
        set_last_error(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The right must have been asked for when the service was opened; a handle opened with only
    // SERVICE_QUERY_STATUS cannot enumerate.
    if ((h->second.access & SERVICE_ENUMERATE_DEPENDENTS) == 0) {
        set_last_error(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A null lpServices is allowed with a size of 0, which is how a caller asks for the size
    // needed. The state must have at least one of its two bits and no others: 0 and 4 are both
    // refused.
    if (pcbBytesNeeded == nullptr || lpServicesReturned == nullptr || (lpServices == nullptr && cbBufSize != 0) ||
        dwServiceState == 0 || (dwServiceState & ~(DWORD)SERVICE_STATE_ALL) != 0) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }

    // Three parallel lists, one index per dependent. The names are converted before anything is
    // measured, because their length in the result can differ from their UTF-8 length.
    std::vector<std::basic_string<Char>> names, displays;
    std::vector<uint32_t> states;
    for (const sim::Service& s : m.services) {
        if (!in_state(s.state, dwServiceState)) continue;
        // Only direct dependents are found: if C depends on B and B on A, asking for A gives B
        // alone.
        for (const std::string& d : s.depends_on)
            if (fold_case(d) == h->second.service) {
                names.push_back(convert(s.name));
                displays.push_back(convert(s.display));
                states.push_back(s.state);
                // Stops at the first match, so a service that lists the same dependency twice is
                // returned once.
                break;
            }
    }
    size_t need = names.size() * sizeof(Record);
    // Each string counts its terminator. "Web" with display name "Web Server" adds 3 + 1 + 10 + 1
    // = 15 characters: 15 bytes in the narrow form, 60 where wchar_t has four bytes.
    for (size_t i = 0; i < names.size(); ++i) need += (names[i].size() + 1 + displays[i].size() + 1) * sizeof(Char);

    *lpServicesReturned = 0;
    *pcbBytesNeeded = (DWORD)need;
    // Recorded on success and on ERROR_MORE_DATA alike; a call refused earlier leaves the previous
    // value.
    m.last_needed = (uint32_t)need;
    // All or nothing: no record is written unless everything fits, and an exact fit is enough.
    // With no dependents the need is 0, so even the size query succeeds and returns none.
    if (need > cbBufSize) {
        set_last_error(ERROR_MORE_DATA);
        return FALSE;
    }
    // The strings begin right after the last record actually used, not at the end of the buffer.
    // This must match the layout that need was computed from.
    Char* strings = (Char*)((char*)lpServices + names.size() * sizeof(Record));
    for (size_t i = 0; i < names.size(); ++i) {
        Record& e = lpServices[i];
        // Clears the status fields that are not filled in below, such as the exit codes and the
        // wait hint.
        std::memset(&e, 0, sizeof e);
        // Both pointers lead into the caller's own buffer, so they are valid only as long as it is
        // and there is nothing separate to free.
        e.lpServiceName = strings;
        std::memcpy(strings, names[i].c_str(), (names[i].size() + 1) * sizeof(Char));
        strings += names[i].size() + 1;
        e.lpDisplayName = strings;
        std::memcpy(strings, displays[i].c_str(), (displays[i].size() + 1) * sizeof(Char));
        strings += displays[i].size() + 1;
        e.ServiceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        e.ServiceStatus.dwCurrentState = states[i];
    }
    *lpServicesReturned = (DWORD)names.size();
    set_last_error(ERROR_SUCCESS);
    return TRUE;
}

// This and as_wide share one signature so that enumerate and format_message can take either as
// their convert argument.
std::string as_ansi(const std::string& s) { return ansi_from_utf8(s); }
std::wstring as_wide(const std::string& s) { return wide_from_utf8(s); }

// Null is logged as "-", which keeps it apart from an empty name.
std::string log_name(const char* s) { return s ? s : "-"; }
std::string log_name(const wchar_t* s) {
    std::string out;
    if (s == nullptr) return "-";
    return utf8_from_wide(s, (size_t)-1, &out) ? out : "(not encodable)";
}

// A wide name as UTF-8 into *out; null for a null name, and for one that no Unicode text
// spells (which then names nothing).
const std::string* wide_name(const wchar_t* s, std::string* out) {
    // Null must stay null, because open_manager treats a null database and an empty one
    // differently.
    if (s == nullptr) return nullptr;
    if (!utf8_from_wide(s, (size_t)-1, out)) *out = std::string("\xFF", 1);
    return out;
}
// The result points at the caller's string, which must outlive its use; the exported calls keep it
// in a local variable.
const std::string* ansi_name(const char* s, std::string* out) {
    if (s == nullptr) return nullptr;
    *out = utf8_from_ansi(s);
    return out;
}

// The message text for the code and its CR LF, as UTF-8; false when the system has none.
bool message_text(DWORD code, std::string* out) {
    // Texts set by a test come first, so they can also replace an entry of the table below.
    auto it = scm().messages.find(code);
    if (it != scm().messages.end()) {
        *out = it->second + "\r\n";
        return true;
    }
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
    for (const Text& t : table)
        if (t.code == code) {
            *out = std::string(t.text) + "\r\n";
            return true;
        }
    return false;
}

// FormatMessage of both forms into lpBuffer of nSize characters of the form's size.
template <typename Char>
DWORD format_message(Fault f, DWORD dwFlags, DWORD dwMessageId, DWORD dwLanguageId, Char* lpBuffer, DWORD nSize,
                     std::basic_string<Char> (*convert)(const std::string&)) {
    // What a failed call leaves in the buffer is not defined: scribble over it, so that no
    // caller comes to rely on it.
    auto fail = [&](long error) -> DWORD {
        // With FORMAT_MESSAGE_ALLOCATE_BUFFER, lpBuffer is really the address of a pointer, not an
        // area of nSize characters, so it must not be filled.
        if (lpBuffer != nullptr && (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) == 0)
            for (DWORD i = 0; i < nSize; ++i) lpBuffer[i] = (Char)'?';
        set_last_error(error);
        return 0;
    };
    // Comes before the argument checks, so an injected error is reported even when the arguments
    // are wrong as well.
    if (f.fail) return fail(f.error ? f.error : ERROR_MR_MID_NOT_FOUND);
    // Only the system's table, into the caller's buffer, is offered here.
    if ((dwFlags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                    FORMAT_MESSAGE_MAX_WIDTH_MASK)) != 0 ||
        (dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || lpBuffer == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    // MAKELANGID(0, 1) is 1 << 10, that is 0x400; this and 0 are the two values accepted.
    if (dwLanguageId != 0 && dwLanguageId != MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT))
        return fail(ERROR_RESOURCE_LANG_NOT_FOUND);
    std::string held;
    if (!message_text(dwMessageId, &held)) return fail(ERROR_MR_MID_NOT_FOUND);
    std::basic_string<Char> text = convert(held);
    // The terminator needs room but is not in the returned count. The text for ERROR_SUCCESS has
    // 25 characters, 27 with CR LF: it needs nSize of at least 28 and returns 27. The length is
    // taken after conversion, so it is in the form's own characters.
    if (text.size() + 1 > nSize) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(lpBuffer, text.c_str(), (text.size() + 1) * sizeof(Char));
    return (DWORD)text.size();
}

// Builds the log entry's arguments, with numbers in decimal: flags 0x1000, code 5, language 0 and
// size 256 without pointers give "4096 - 5 0 256 -". For the two pointers it notes only whether
// they were given.
std::string format_detail(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, DWORD nSize,
                          va_list* Arguments) {
    return std::to_string(dwFlags) + (lpSource ? " source " : " - ") + std::to_string(dwMessageId) + " " +
           std::to_string(dwLanguageId) + " " + std::to_string(nSize) + (Arguments ? " args" : " -");
}

} // namespace
} // namespace detail

SC_HANDLE OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess) {
    // Each exported call goes through enter first, so it is logged and counted even if its
    // arguments are then refused. The Fault is passed on, and the shared function turns it into
    // the error.
    detail::Fault f = detail::enter("OpenSCManagerA", detail::log_name(lpMachineName) + " " +
                                                          detail::log_name(lpDatabaseName) + " " +
                                                          std::to_string(dwDesiredAccess));
    // These hold the converted names that the pointers passed to open_manager refer to, so they
    // must live until it returns.
    std::string machine, database;
    return detail::open_manager(f, detail::ansi_name(lpMachineName, &machine),
                                detail::ansi_name(lpDatabaseName, &database), dwDesiredAccess);
}

SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess) {
    detail::Fault f = detail::enter("OpenSCManagerW", detail::log_name(lpMachineName) + " " +
                                                          detail::log_name(lpDatabaseName) + " " +
                                                          std::to_string(dwDesiredAccess));
    std::string machine, database;
    return detail::open_manager(f, detail::wide_name(lpMachineName, &machine),
                                detail::wide_name(lpDatabaseName, &database), dwDesiredAccess);
}

SC_HANDLE OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess) {
    detail::Fault f = detail::enter("OpenServiceA", detail::log_name(lpServiceName) + " " +
                                                        std::to_string(dwDesiredAccess));
    std::string name;
    return detail::open_service(f, hSCManager, detail::ansi_name(lpServiceName, &name), dwDesiredAccess);
}

SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess) {
    detail::Fault f = detail::enter("OpenServiceW", detail::log_name(lpServiceName) + " " +
                                                        std::to_string(dwDesiredAccess));
    std::string name;
    return detail::open_service(f, hSCManager, detail::wide_name(lpServiceName, &name), dwDesiredAccess);
}

BOOL EnumDependentServicesA(SC_HANDLE hService, DWORD dwServiceState, LPENUM_SERVICE_STATUSA lpServices,
                            DWORD cbBufSize, LPDWORD pcbBytesNeeded, LPDWORD lpServicesReturned) {
    detail::Fault f = detail::enter("EnumDependentServicesA", detail::which_handle(hService) + " " +
                                                                  std::to_string(dwServiceState) + " " +
                                                                  std::to_string(cbBufSize));
    return detail::enumerate<ENUM_SERVICE_STATUSA, char>(f, hService, dwServiceState, lpServices, cbBufSize,
                                                         pcbBytesNeeded, lpServicesReturned, detail::as_ansi);
}

BOOL EnumDependentServicesW(SC_HANDLE hService, DWORD dwServiceState, LPENUM_SERVICE_STATUSW lpServices,
                            DWORD cbBufSize, LPDWORD pcbBytesNeeded, LPDWORD lpServicesReturned) {
    detail::Fault f = detail::enter("EnumDependentServicesW", detail::which_handle(hService) + " " +
                                                                  std::to_string(dwServiceState) + " " +
                                                                  std::to_string(cbBufSize));
    return detail::enumerate<ENUM_SERVICE_STATUSW, wchar_t>(f, hService, dwServiceState, lpServices, cbBufSize,
                                                            pcbBytesNeeded, lpServicesReturned, detail::as_wide);
}

BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
    detail::Manager& m = detail::scm();
    auto h = m.open.find(hSCObject);
    // Copied out before the entry is erased. Unlike which_handle, it puts "service " before the
    // name.
    std::string which = h == m.open.end() ? "invalid" : h->second.manager ? "manager" : "service " + h->second.service;
    detail::Fault f = detail::enter("CloseServiceHandle", which);
    // An invalid handle is reported as such even if a failure was injected, and nothing is taken
    // off the handle count.
    if (h == m.open.end()) {
        detail::set_last_error(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The handle is gone even when the close reports a failure.
    m.open.erase(h);
    detail::track(detail::kHandle, -1);
    // By now the entry is erased and the count lowered, so a caller that closes again after this
    // failure gets ERROR_INVALID_HANDLE.
    if (f.fail) {
        detail::set_last_error(f.error ? f.error : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Success leaves the last error as it was, unlike enumerate, which sets it to ERROR_SUCCESS.
    return TRUE;
}

DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                     DWORD nSize, va_list* Arguments) {
    detail::Fault f = detail::enter(
        "FormatMessageA", detail::format_detail(dwFlags, lpSource, dwMessageId, dwLanguageId, nSize, Arguments));
    return detail::format_message<char>(f, dwFlags, dwMessageId, dwLanguageId, lpBuffer, nSize, detail::as_ansi);
}

DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                     DWORD nSize, va_list* Arguments) {
    detail::Fault f = detail::enter(
        "FormatMessageW", detail::format_detail(dwFlags, lpSource, dwMessageId, dwLanguageId, nSize, Arguments));
    return detail::format_message<wchar_t>(f, dwFlags, dwMessageId, dwLanguageId, lpBuffer, nSize, detail::as_wide);
}

} // namespace skplat

namespace sim {

// Stores a copy, so later changes to the caller's object have no effect. Duplicate names are not
// refused.
void add_service(const Service& s) { skplat::detail::scm().services.push_back(s); }
// Passing 0 lifts the refusal again.
void deny_manager(long error) { skplat::detail::scm().deny_manager = error; }
// Applies to later opens only; manager handles already open keep working.
void manager_grants(uint32_t rights) { skplat::detail::scm().manager_grants = rights; }
// The wide record has the same size, since both consist of two pointers and a SERVICE_STATUS.
size_t service_record_size() { return sizeof(skplat::ENUM_SERVICE_STATUSA); }
uint32_t last_bytes_needed() { return skplat::detail::scm().last_needed; }
// Give the text without a line end, because message_text appends the CR LF. A second text for the
// same code replaces the first.
void set_message(uint32_t code, const std::string& text) { skplat::detail::scm().messages[code] = text; }

} // namespace sim
