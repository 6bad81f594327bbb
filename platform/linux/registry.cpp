// The simulated registry: keys under HKEY_LOCAL_MACHINE with their values, looked up
// without regard to letter case as the system does.
#include "internal.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace skplat {
namespace detail {
namespace {

// The data is kept as bytes with their length: zeros inside it survive, and RegQueryValueExA
// reports exactly data.size(), with no terminator added.
struct Value {
    uint32_t type;
    std::string data;
};
struct Key {
    std::map<std::string, Value> values;   // by folded name
    REGSAM grants = 0xFFFFFFFFu;           // the rights an open of it may ask for
};
// An open handle holds the key's folded name, not its values, so a query sees what reg_set stored
// after the open.
struct Open {
    std::string key;
    REGSAM access;
};
struct Registry {
    std::map<std::string, Key> keys;       // by folded path below HKEY_LOCAL_MACHINE
    std::map<HKEY, Open> open;             // open handles, the key they name and their rights
    // Counts up until the next reset, so a closed handle's number is not given out again and later
    // use of it is found invalid.
    uintptr_t next = 0x1000;
};

Registry& reg() {
    static Registry r;
    return r;
}

// Serves only the text that RegOpenKeyExA records for the call; the lookup itself compares the
// handle.
std::string root_name(HKEY h) {
    if (h == HKEY_LOCAL_MACHINE) return "HKLM";
    if (h == HKEY_CURRENT_USER) return "HKCU";
    if (h == HKEY_CLASSES_ROOT) return "HKCR";
    return "key";
}

} // namespace

// Keys, open handles and the counter go back together, so handles from before a reset are no
// longer known.
void reset_registry() { reg() = Registry(); }

} // namespace detail

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
    detail::Registry& r = detail::reg();
    std::string sub = lpSubKey ? lpSubKey : "";
    detail::Fault f = detail::enter("RegOpenKeyExA", detail::root_name(hKey) + " " + sub + " " +
                                                         std::to_string(ulOptions) + " " +
                                                         std::to_string(samDesired));
    if (f.fail) return f.error ? (LSTATUS)f.error : ERROR_ACCESS_DENIED;
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    if (hKey != HKEY_LOCAL_MACHINE) return ERROR_FILE_NOT_FOUND;
    auto it = r.keys.find(detail::fold_case(sub));
    if (it == r.keys.end()) return ERROR_FILE_NOT_FOUND;
    // Each right asked for must be among the key's grants. With grants 0, an open for
    // KEY_QUERY_VALUE is refused; the default has all bits set and refuses none.
    if ((samDesired & ~it->second.grants) != 0) return ERROR_ACCESS_DENIED;
    HKEY h = (HKEY)(r.next++);
    r.open[h] = {it->first, samDesired};
    detail::track(detail::kHandle, +1);
    *phkResult = h;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
    detail::Registry& r = detail::reg();
    std::string name = lpValueName ? lpValueName : "";
    std::string detail_text = name + (lpReserved ? " reserved" : " -") + (lpType ? " type" : " -") + " " +
                              (lpcbData ? std::to_string(*lpcbData) : std::string("-"));
    detail::Fault f = detail::enter("RegQueryValueExA", detail_text);
    if (f.fail) return f.error ? (LSTATUS)f.error : ERROR_ACCESS_DENIED;
    auto h = r.open.find(hKey);
    if (h == r.open.end()) return ERROR_INVALID_HANDLE;
    if (lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
    // The rights are those the handle was opened with; a later reg_grants does not change them.
    if ((h->second.access & 0x0001 /* KEY_QUERY_VALUE */) == 0) return ERROR_ACCESS_DENIED;
    const detail::Key& key = r.keys[h->second.key];
    auto v = key.values.find(detail::fold_case(name));
    if (v == key.values.end()) return ERROR_FILE_NOT_FOUND;
    // Written before the size is checked, so the caller learns the type even when the answer is
    // ERROR_MORE_DATA.
    if (lpType) *lpType = v->second.type;
    DWORD need = (DWORD)v->second.data.size();
    // Without a buffer this is a question for the size, which needs lpcbData to answer in.
    if (lpData == nullptr) {
        if (lpcbData) *lpcbData = need;
        return lpcbData ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    }
    if (lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
    // For 4 bytes of data and room for 2, *lpcbData becomes 4 and lpData is left untouched, so the
    // caller can retry with enough room.
    if (*lpcbData < need) {
        *lpcbData = need;
        return ERROR_MORE_DATA;
    }
    std::memcpy(lpData, v->second.data.data(), need);
    *lpcbData = need;
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
    detail::Registry& r = detail::reg();
    detail::Fault f = detail::enter("RegCloseKey");
    auto h = r.open.find(hKey);
    if (h == r.open.end()) return ERROR_INVALID_HANDLE;
    // An injected failure still closes: the handle is gone either way, as on the system.
    r.open.erase(h);
    detail::track(detail::kHandle, -1);
    return f.fail ? (f.error ? (LSTATUS)f.error : ERROR_INVALID_HANDLE) : ERROR_SUCCESS;
}

int lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2) {
    detail::enter("lstrcmpiA", std::string(lpString1 ? lpString1 : "(null)"));
    // A null string compares as an empty one.
    std::string a = detail::fold_case(lpString1 ? lpString1 : "");
    std::string b = detail::fold_case(lpString2 ? lpString2 : "");
    int c = std::strcmp(a.c_str(), b.c_str());
    // strcmp promises only the sign, so the result is brought to -1, 0 or 1.
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

} // namespace skplat

namespace sim {
// Makes the key if it is not there yet, and bears only on opens that follow.
void reg_grants(const std::string& subkey, uint32_t rights) {
    skplat::detail::reg().keys[skplat::detail::fold_case(subkey)].grants = rights;
}
// The lookup by operator[] is what creates the key; one that exists keeps its values.
void reg_create_key(const std::string& subkey) { skplat::detail::reg().keys[skplat::detail::fold_case(subkey)]; }
void reg_set(const std::string& subkey, const std::string& value, const std::string& data, uint32_t type) {
    skplat::detail::reg().keys[skplat::detail::fold_case(subkey)].values[skplat::detail::fold_case(value)] = {type, data};
}
} // namespace sim
