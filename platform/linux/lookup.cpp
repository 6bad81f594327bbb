// The names that the system keeps for a file, and the look-up of calls by name (the security
// calls that it hands out are those of secapi.cpp).
#include "internal.h"
#include "secapi.h"
#include "sim_lowio.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unistd.h>

namespace skplat {
namespace detail {
namespace {

// Resolves open files and paths to full names, and hands out calls by module and name.
// GetModuleHandleA turns a module's name into a made-up handle, and GetProcAddress turns that
// handle back into an index into kModules and searches kExports for the call. The sim_ functions
// are reached through that table alone; they find a UTF-8 name and pass it to put_name or
// put_wide_name, which share one rule for buffers that are too small. The set of lacking calls is
// the only state: lack_call adds to it, GetProcAddress consults it, and reset_lookup empties it.
struct LookUp {
    std::set<std::string> lacking;   // calls that GetProcAddress does not find
};

LookUp& look_up() {
    static LookUp s;
    return s;
}

// The name of the file open as fd, its links resolved.
bool final_name(int fd, std::string* out) {
    char link[64];
    char buf[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, buf, sizeof buf - 1);
    if (n <= 0) return false;
    // readlink writes no NUL, so the name's end is known only from the length n.
    out->assign(buf, (size_t)n);
    return true;
}

bool long_name(const char* name, std::string* out) {
    char buf[PATH_MAX];
    // realpath needs the file to exist and also resolves symbolic links and relative parts, so a
    // missing file gives false here.
    if (name == nullptr || ::realpath(name, buf) == nullptr) return false;
    *out = buf;
    return true;
}

// Puts the name into the caller's buffer as the name calls do: the characters written, or
// the size needed with the NUL.
DWORD put_name(const std::string& name, char* out, DWORD cch) {
    // For a name of 6 characters, cch 7 copies it and returns 6, while cch 6 writes nothing and
    // returns 7. A result below cch therefore means success.
    if (name.size() + 1 > cch || out == nullptr) return (DWORD)name.size() + 1;
    std::memcpy(out, name.c_str(), name.size() + 1);
    return (DWORD)name.size();
}

DWORD put_wide_name(const std::string& name, wchar_t* out, DWORD cch) {
    std::wstring w = wide_from_utf8(name);
    // Sizes here count wchar_t elements; only the memcpy below turns them into bytes.
    if (w.size() + 1 > cch || out == nullptr) return (DWORD)w.size() + 1;
    std::memcpy(out, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
    return (DWORD)w.size();
}

DWORD WINAPI sim_GetFinalPathNameByHandleA(HANDLE h, LPSTR out, DWORD cch, DWORD flags) {
    Fault f = enter("GetFinalPathNameByHandleA", std::to_string((intptr_t)h) + " " + std::to_string(flags));
    std::string name;
    // The look at /proc comes last, so a descriptor that this layer did not hand out is refused
    // even if the process has it open.
    if (f.fail || !is_open_file((int)(intptr_t)h) || !final_name((int)(intptr_t)h, &name)) {
        set_last_error(f.fail && f.error ? f.error : ERROR_INVALID_HANDLE);
        return 0;
    }
    return put_name(ansi_from_utf8(name), out, cch);
}

DWORD WINAPI sim_GetFinalPathNameByHandleW(HANDLE h, LPWSTR out, DWORD cch, DWORD flags) {
    Fault f = enter("GetFinalPathNameByHandleW", std::to_string((intptr_t)h) + " " + std::to_string(flags));
    std::string name;
    if (f.fail || !is_open_file((int)(intptr_t)h) || !final_name((int)(intptr_t)h, &name)) {
        set_last_error(f.fail && f.error ? f.error : ERROR_INVALID_HANDLE);
        return 0;
    }
    return put_wide_name(name, out, cch);
}

DWORD WINAPI sim_GetLongPathNameA(LPCSTR name, LPSTR out, DWORD cch) {
    Fault f = enter("GetLongPathNameA", name != nullptr ? name : "(null)");
    std::string got;
    // The null test must come before the conversion, which builds a std::string from the pointer.
    if (f.fail || name == nullptr || !long_name(utf8_from_ansi(name).c_str(), &got)) {
        set_last_error(f.fail && f.error ? f.error : ERROR_FILE_NOT_FOUND);
        return 0;
    }
    return put_name(ansi_from_utf8(got), out, cch);
}

DWORD WINAPI sim_GetLongPathNameW(LPCWSTR name, LPWSTR out, DWORD cch) {
    Fault f = enter("GetLongPathNameW");
    std::string utf8, got;
    // The length (size_t)-1 asks for the text up to its NUL. A name that cannot be converted ends
    // in the same error as a missing file.
    if (f.fail || name == nullptr || !utf8_from_wide(name, (size_t)-1, &utf8) || !long_name(utf8.c_str(), &got)) {
        set_last_error(f.fail && f.error ? f.error : ERROR_FILE_NOT_FOUND);
        return 0;
    }
    return put_wide_name(got, out, cch);
}

struct Export {
    const char* module;
    const char* name;
    FARPROC proc;
};

// The casts drop each call's signature, so the caller must cast back to the right type before
// calling. The module names must be spelled as in kModules, because GetProcAddress compares them
// exactly.
const Export kExports[] = {
    {"advapi32.dll", "GetSecurityInfo", (FARPROC)(void*)GetSecurityInfo},
    {"advapi32.dll", "OpenProcessToken", (FARPROC)(void*)OpenProcessToken},
    {"advapi32.dll", "GetTokenInformation", (FARPROC)(void*)GetTokenInformation},
    {"kernel32.dll", "GetFinalPathNameByHandleA", (FARPROC)(void*)sim_GetFinalPathNameByHandleA},
    {"kernel32.dll", "GetFinalPathNameByHandleW", (FARPROC)(void*)sim_GetFinalPathNameByHandleW},
    {"kernel32.dll", "GetLongPathNameA", (FARPROC)(void*)sim_GetLongPathNameA},
    {"kernel32.dll", "GetLongPathNameW", (FARPROC)(void*)sim_GetLongPathNameW},
};

// The order fixes the handles: index 0 gives 0x10000 and index 1 gives 0x20000. GetProcAddress's
// upper bound of 2 must follow the length of this list.
const char* const kModules[] = {"kernel32.dll", "advapi32.dll"};

} // namespace

void reset_lookup() { look_up() = LookUp(); }

} // namespace detail

// The block must come from malloc's family, since it goes to free. A null pointer is logged but
// changes no count.
HLOCAL LocalFree(HLOCAL hMem) {
    detail::enter("LocalFree");
    if (hMem != nullptr) {
        detail::track(detail::kBlock, -1);
        std::free(hMem);
    }
    return nullptr;
}

HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
    detail::Fault f = detail::enter("GetModuleHandleA", lpModuleName != nullptr ? lpModuleName : "(null)");
    if (f.fail || lpModuleName == nullptr) {
        detail::set_last_error(f.error ? f.error : ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    // Case is ignored but the extension is not: "KERNEL32.DLL" is found, "kernel32" is not.
    std::string name = detail::fold_case(lpModuleName);
    for (size_t i = 0; i < sizeof detail::kModules / sizeof detail::kModules[0]; ++i)
        if (name == detail::kModules[i]) return (HMODULE)(uintptr_t)(0x10000 * (i + 1));
    detail::set_last_error(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    detail::Fault f = detail::enter("GetProcAddress", lpProcName != nullptr ? lpProcName : "(null)");
    // A handle of 0x20000 gives 2, hence kModules[1]; a null handle gives 0 and is refused by the
    // range check.
    size_t module = (size_t)((uintptr_t)hModule / 0x10000);
    if (!f.fail && lpProcName != nullptr && module >= 1 && module <= 2 &&
        detail::look_up().lacking.count(lpProcName) == 0) {
        for (const detail::Export& e : detail::kExports)
            if (std::strcmp(e.module, detail::kModules[module - 1]) == 0 && std::strcmp(e.name, lpProcName) == 0)
                return e.proc;
    }
    detail::set_last_error(f.fail && f.error ? f.error : ERROR_PROC_NOT_FOUND);
    return nullptr;
}

// A constant that is neither counted nor registered, so it needs no closing.
HANDLE GetCurrentProcess(void) { return (HANDLE)(intptr_t)-1; }

} // namespace skplat

namespace sim {

// The name is lacking in both modules, and stays so until reset_lookup.
void lack_call(const std::string& name) { skplat::detail::look_up().lacking.insert(name); }

} // namespace sim
