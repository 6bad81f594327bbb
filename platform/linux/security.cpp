// A file's security, modelled on its owner, group and mode (files.h); the process's user; the
// names that the system keeps for a file; and the look-up of calls by name.
#include "internal.h"
#include "sim_lowio.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace skplat {

// The DACL of the model: the group that the mode's group bits are for, and the mode.
struct ACL {
    // The group that the mode's group bits are meant for; apply_security clears those bits when
    // the file cannot be given this group.
    uint32_t gid;
    // Permission bits without the file type. sim_GetSecurityInfo keeps 07777 of them, but
    // apply_security puts back only 0777.
    uint32_t mode;
};

namespace detail {
namespace {

// A SID as the system lays it out: revision 1, the count of sub-authorities, the 48-bit
// authority (big-endian), the sub-authorities.
struct Sid {
    BYTE revision;
    BYTE count;
    BYTE authority[6];
    // Room for two sub-authorities, the most that any SID made here has; with a count of 1 the
    // second stays 0.
    DWORD sub[2];
};

// Stands first in every Descriptor, so that apply_security can tell one from another kind of block
// before it reads the rest.
const uint32_t kSdMark = 0x53445344u;

// A security descriptor, with the parts asked for.
struct Descriptor {
    uint32_t mark;
    // The caller's SECURITY_INFORMATION flags. Owner, group and DACL are filled in whatever the
    // flags say; apply_security goes by the flags to choose what it sets.
    DWORD parts;
    Sid owner;
    Sid group;
    ACL dacl;
};

struct Security {
    // Names alone, without a module, matched exactly by GetProcAddress.
    std::set<std::string> lacking;   // calls that GetProcAddress does not find
};

// Built on first use, so lack_call works however early it is called.
Security& security() {
    static Security s;
    return s;
}

// Only the last byte of the authority is set, which is enough for the values 5 and 22. For uid
// 1000, user_sid passes 22, 1, 1000 and a count of 2, which gives S-1-22-1-1000.
Sid make_sid(BYTE authority, DWORD a, DWORD b, BYTE count) {
    Sid s;
    std::memset(&s, 0, sizeof s);
    s.revision = 1;
    s.count = count;
    s.authority[5] = authority;
    s.sub[0] = a;
    s.sub[1] = b;
    return s;
}

Sid user_sid(uid_t uid) { return uid == 0 ? make_sid(5, 18, 0, 1) : make_sid(22, 1, (DWORD)uid, 2); }
Sid group_sid(gid_t gid) { return gid == 0 ? make_sid(5, 32, 544, 2) : make_sid(22, 2, (DWORD)gid, 2); }

// The uid (or gid) that a SID of the model stands for; false for any other SID.
bool id_of(const Sid& s, bool user, uint32_t* id) {
    // The inverse of user_sid and group_sid. The kind must match: S-1-22-2-1000 asked for as a
    // user gives false, since its first sub-authority is 2 and not 1. On false *id is left unset.
    if (s.revision != 1) return false;
    if (user && s.count == 1 && s.authority[5] == 5 && s.sub[0] == 18) return *id = 0, true;
    if (!user && s.count == 2 && s.authority[5] == 5 && s.sub[0] == 32 && s.sub[1] == 544) return *id = 0, true;
    if (s.count == 2 && s.authority[5] == 22 && s.sub[0] == (user ? 1u : 2u)) return *id = s.sub[1], true;
    return false;
}

// ---- the calls reached by look-up ---------------------------------------------------------

DWORD WINAPI sim_GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID* ppsidOwner,
                                 PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl, PSECURITY_DESCRIPTOR* ppSd) {
    // A file handle is the file descriptor's number itself, carried in the pointer.
    int fd = (int)(intptr_t)handle;
    Fault f = enter("GetSecurityInfo", std::to_string(fd) + " " + std::to_string(info));
    // A fault set for the call comes before the checks of the arguments, and one without an error
    // code of its own gives ERROR_ACCESS_DENIED.
    if (f.fail) return f.error ? (DWORD)f.error : ERROR_ACCESS_DENIED;
    struct stat st;
    if (type != SE_FILE_OBJECT || ppSacl != nullptr) return ERROR_INVALID_PARAMETER;
    if (!is_open_file(fd) || ::fstat(fd, &st) != 0) return ERROR_INVALID_HANDLE;
    Descriptor* d = (Descriptor*)std::calloc(1, sizeof(Descriptor));
    if (d == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    // LocalFree takes this count back, so a descriptor must be released there and not with free.
    track(kBlock, +1);
    d->mark = kSdMark;
    d->parts = info;
    d->owner = user_sid(st.st_uid);
    d->group = group_sid(st.st_gid);
    d->dacl.gid = (uint32_t)st.st_gid;
    // The mask drops the file type: a regular file's 0100640 becomes 0640.
    d->dacl.mode = (uint32_t)(st.st_mode & 07777);
    // The pointers given out lead into the one block d: they hold only until it is released, and
    // must not be freed by themselves.
    if (ppsidOwner != nullptr) *ppsidOwner = (info & OWNER_SECURITY_INFORMATION) ? &d->owner : nullptr;
    if (ppsidGroup != nullptr) *ppsidGroup = (info & GROUP_SECURITY_INFORMATION) ? &d->group : nullptr;
    if (ppDacl != nullptr) *ppDacl = (info & DACL_SECURITY_INFORMATION) ? &d->dacl : nullptr;
    if (ppSd != nullptr)
        *ppSd = d;
    else
        LocalFree(d);
    return ERROR_SUCCESS;
}

BOOL WINAPI sim_OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
    Fault f = enter("OpenProcessToken", std::to_string(access));
    if (f.fail) {
        set_last_error(f.error ? f.error : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Only the pseudo-handle from GetCurrentProcess is taken.
    if (process != GetCurrentProcess() || token == nullptr) {
        set_last_error(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A token is a handle like the registry's keys: counted, closed by CloseHandle.
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The token needs a real descriptor, so running out of them is a failure that can happen here;
    // it is reported as a lack of memory.
    if (fd < 0) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    *token = register_handle(fd);
    return TRUE;
}

BOOL WINAPI sim_GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS cls, LPVOID info, DWORD cb,
                                    LPDWORD pcbNeeded) {
    Fault f = enter("GetTokenInformation", std::to_string((int)cls));
    if (f.fail) {
        set_last_error(f.error ? f.error : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!is_open_file((int)(intptr_t)token) || cls != TokenUser || pcbNeeded == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The full Sid is counted even for SYSTEM, which uses one sub-authority, so the size needed is
    // the same for every user.
    const DWORD cbNeeded = (DWORD)(sizeof(TOKEN_USER) + sizeof(Sid));
    *pcbNeeded = cbNeeded;
    // The size is stored before this test, so a first call with a null buffer and 0 bytes learns
    // how much to allocate for the second.
    if (cb < cbNeeded || info == nullptr) {
        set_last_error(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    TOKEN_USER* user = (TOKEN_USER*)info;
    // The SID lies in the caller's buffer right behind the TOKEN_USER, and User.Sid points at it:
    // the buffer must outlive any use of the SID, and a plain copy of its bytes would still point
    // into the old one.
    Sid* sid = (Sid*)(user + 1);
    *sid = user_sid(::geteuid());
    user->User.Sid = sid;
    user->User.Attributes = 0;
    return TRUE;
}

// The name of the file open as fd, its links resolved.
bool final_name(int fd, std::string* out) {
    char link[64];
    char buf[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink writes no NUL, so the name is taken by the length returned.
    ssize_t n = ::readlink(link, buf, sizeof buf - 1);
    if (n <= 0) return false;
    out->assign(buf, (size_t)n);
    return true;
}

bool long_name(const char* name, std::string* out) {
    char buf[PATH_MAX];
    // realpath needs the file to exist and resolves symbolic links too; a missing file makes the
    // callers report ERROR_FILE_NOT_FOUND.
    if (name == nullptr || ::realpath(name, buf) == nullptr) return false;
    *out = buf;
    return true;
}

// Puts the name into the caller's buffer as the name calls do: the characters written, or
// the size needed with the NUL.
DWORD put_name(const std::string& name, char* out, DWORD cch) {
    // For "/tmp/a", 6 characters, a buffer of 7 gets the name and the result is 6; a buffer of 6
    // is left untouched and the result is 7. A result below cch therefore means success.
    if (name.size() + 1 > cch || out == nullptr) return (DWORD)name.size() + 1;
    std::memcpy(out, name.c_str(), name.size() + 1);
    return (DWORD)name.size();
}

DWORD put_wide_name(const std::string& name, wchar_t* out, DWORD cch) {
    std::wstring w = wide_from_utf8(name);
    // Sizes here count wide characters, not bytes; only the copy below multiplies by the size of
    // wchar_t.
    if (w.size() + 1 > cch || out == nullptr) return (DWORD)w.size() + 1;
    std::memcpy(out, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
    return (DWORD)w.size();
}

DWORD WINAPI sim_GetFinalPathNameByHandleA(HANDLE h, LPSTR out, DWORD cch, DWORD flags) {
    // The flags are only passed on to enter; they do not change the form of the name returned.
    Fault f = enter("GetFinalPathNameByHandleA", std::to_string((intptr_t)h) + " " + std::to_string(flags));
    std::string name;
    if (f.fail || !is_open_file((int)(intptr_t)h) || !final_name((int)(intptr_t)h, &name)) {
        set_last_error(f.fail && f.error ? f.error : ERROR_INVALID_HANDLE);
        return 0;
    }
    // The name is converted first, so the size returned is that of the ANSI text and not of the
    // UTF-8 one.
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
    if (f.fail || name == nullptr || !long_name(utf8_from_ansi(name).c_str(), &got)) {
        set_last_error(f.fail && f.error ? f.error : ERROR_FILE_NOT_FOUND);
        return 0;
    }
    return put_name(ansi_from_utf8(got), out, cch);
}

DWORD WINAPI sim_GetLongPathNameW(LPCWSTR name, LPWSTR out, DWORD cch) {
    Fault f = enter("GetLongPathNameW");
    std::string utf8, got;
    // The null test must come before the conversion, which reads the name. A name that cannot be
    // converted is reported as a file not found.
    if (f.fail || name == nullptr || !utf8_from_wide(name, (size_t)-1, &utf8) || !long_name(utf8.c_str(), &got)) {
        set_last_error(f.fail && f.error ? f.error : ERROR_FILE_NOT_FOUND);
        return 0;
    }
    return put_wide_name(got, out, cch);
}

struct Export {
    const char* module;
    const char* name;
    // Held as a generic pointer; the caller must cast it back to the call's own signature before
    // using it.
    FARPROC proc;
};

// A call can be looked up only when it has a row here, with its module spelled exactly as in
// kModules.
const Export kExports[] = {
    {"advapi32.dll", "GetSecurityInfo", (FARPROC)(void*)sim_GetSecurityInfo},
    {"advapi32.dll", "OpenProcessToken", (FARPROC)(void*)sim_OpenProcessToken},
    {"advapi32.dll", "GetTokenInformation", (FARPROC)(void*)sim_GetTokenInformation},
    {"kernel32.dll", "GetFinalPathNameByHandleA", (FARPROC)(void*)sim_GetFinalPathNameByHandleA},
    {"kernel32.dll", "GetFinalPathNameByHandleW", (FARPROC)(void*)sim_GetFinalPathNameByHandleW},
    {"kernel32.dll", "GetLongPathNameA", (FARPROC)(void*)sim_GetLongPathNameA},
    {"kernel32.dll", "GetLongPathNameW", (FARPROC)(void*)sim_GetLongPathNameW},
};

// The position makes the handle: the first module is 0x10000, the second 0x20000. Names must be in
// the form fold_case gives, and the upper limit of 2 in GetProcAddress must grow with this list.
const char* const kModules[] = {"kernel32.dll", "advapi32.dll"};

} // namespace

bool apply_security(int fd, const void* sd) {
    const Descriptor* d = (const Descriptor*)sd;
    if (d->mark != kSdMark) return false;
    // The group flag is not looked at: the file's group follows the DACL below. The steps are not
    // undone, so a false result can leave the owner already changed.
    if (d->parts & OWNER_SECURITY_INFORMATION) {
        uint32_t uid;
        if (!id_of(d->owner, true, &uid) || ::fchown(fd, (uid_t)uid, (gid_t)-1) != 0) return false;
    }
    if (d->parts & DACL_SECURITY_INFORMATION) {
        // The group is settled before the mode is set, so that the group bits do not open the file
        // to another group. If the group cannot be set and differs, 0640 becomes 0600; if fchown
        // fails but the file already has that group, 0640 stays.
        mode_t mode = (mode_t)(d->dacl.mode & 0777);
        struct stat st;
        // The group bits are for the DACL's group: a file that cannot get it gets none.
        if (::fchown(fd, (uid_t)-1, (gid_t)d->dacl.gid) != 0 && (::fstat(fd, &st) != 0 || st.st_gid != d->dacl.gid))
            mode &= ~(mode_t)070;
        if (::fchmod(fd, mode) != 0) return false;
    }
    return true;
}

// Makes every call in kExports findable again after lack_call.
void reset_security() { security() = Security(); }

} // namespace detail

HLOCAL LocalFree(HLOCAL hMem) {
    // The result of enter is dropped, so a fault set for this call does not keep the block from
    // being released.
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
    std::string name = detail::fold_case(lpModuleName);
    for (size_t i = 0; i < sizeof detail::kModules / sizeof detail::kModules[0]; ++i)
        if (name == detail::kModules[i]) return (HMODULE)(uintptr_t)(0x10000 * (i + 1));
    detail::set_last_error(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    detail::Fault f = detail::enter("GetProcAddress", lpProcName != nullptr ? lpProcName : "(null)");
    // Undoes the numbering of GetModuleHandleA: 0x20000 gives 2, and a null handle gives 0, which
    // the test below refuses.
    size_t module = (size_t)((uintptr_t)hModule / 0x10000);
    if (!f.fail && lpProcName != nullptr && module >= 1 && module <= 2 &&
        detail::security().lacking.count(lpProcName) == 0) {
        for (const detail::Export& e : detail::kExports)
            if (std::strcmp(e.module, detail::kModules[module - 1]) == 0 && std::strcmp(e.name, lpProcName) == 0)
                return e.proc;
    }
    // A call marked as lacking, an unknown name and a bad module all end here with the same error,
    // as a system without the call would answer.
    detail::set_last_error(f.fail && f.error ? f.error : ERROR_PROC_NOT_FOUND);
    return nullptr;
}

// The value -1, which sim_OpenProcessToken compares with; it is no descriptor and needs no
// closing.
HANDLE GetCurrentProcess(void) { return (HANDLE)(intptr_t)-1; }

} // namespace skplat

namespace sim {

// Affects later look-ups only: a pointer that GetProcAddress has already given out keeps working.
// Names add up until reset_security.
void lack_call(const std::string& name) { skplat::detail::security().lacking.insert(name); }

} // namespace sim
