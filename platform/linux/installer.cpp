// The simulated Windows Installer of the custom actions: the properties, the run mode, the
// records and the log of one installation.
#include "internal.h"
#include "msiapi.h"
#include "sim_installer.h"

#include <map>
#include <string>
#include <vector>

namespace skplat {
namespace detail {
namespace {

// One Installer object holds the state that the Msi calls and the sim functions share. The sim
// side picks the run mode, seeds properties and reads back properties and log, while the Msi calls
// apply an injected fault, check their handle and answer as the mode allows. A log line takes a
// record from MsiCreateRecord, its fields from MsiRecordSetStringW, and MsiProcessMessage to
// format and store it; MsiCloseHandle then drops the record.
const MSIHANDLE kInstall = 0x1000;

struct Installer {
    sim::RunMode mode = sim::RunMode::kImmediate;
    std::map<std::wstring, std::wstring> properties;
    std::map<MSIHANDLE, std::vector<std::wstring>> records;   // the fields, 0 the template
    // Record handles start above kInstall and count upward, so a closed handle is not given out
    // again before reset_installer.
    MSIHANDLE next = 0x2000;
    std::vector<std::string> log;
};

Installer& installer() {
    static Installer i;
    return i;
}

std::string utf8(const std::wstring& s) {
    std::string out;
    if (!utf8_from_wide(s.c_str(), s.size(), &out)) return "(not encodable)";
    return out;
}

std::string text(LPCWSTR s) { return s == nullptr ? "(null)" : utf8(s); }

// Deferred, rollback and commit all count as script: properties cannot be set there, and only
// CustomActionData can be read.
bool in_script() { return installer().mode != sim::RunMode::kImmediate; }

// Field 0 of a record as the installer formats it for the log.
std::wstring format(const std::vector<std::wstring>& fields) {
    const std::wstring& t = fields[0];
    std::wstring out;
    for (size_t i = 0; i < t.size(); ++i) {
        // The search starts two places on, so the brackets hold at least one character and stoul
        // below never gets an empty string. A bracket with no close is copied as it stands.
        size_t close = t[i] == L'[' ? t.find(L']', i + 2) : std::wstring::npos;
        if (close == std::wstring::npos) {
            out += t[i];
            continue;
        }
        std::wstring inside = t.substr(i + 1, close - i - 1);
        // An escaped character stands for itself: [\[] gives a plain opening bracket.
        if (inside.size() == 2 && inside[0] == L'\\') {
            out += inside[1];
        } else if (inside.find_first_not_of(L"0123456789") == std::wstring::npos) {
            // With fields 1 and 2 set to "a" and "b", the template "[1] of [2]" gives "a of b".
            // Number 0, or one past the last field, adds nothing.
            size_t n = std::stoul(inside);
            if (n > 0 && n < fields.size()) out += fields[n];
        } else {
            auto p = installer().properties.find(inside);
            if (p != installer().properties.end()) out += p->second;
        }
        // Goes on after the closing bracket, so brackets inside an inserted value are not expanded
        // again.
        i = close;
    }
    return out;
}

} // namespace

void reset_installer() { installer() = Installer(); }

} // namespace detail

UINT MsiGetPropertyW(MSIHANDLE hInstall, LPCWSTR szName, LPWSTR szValueBuf, LPDWORD pcchValueBuf) {
    detail::Fault f = detail::enter("MsiGetPropertyW", detail::text(szName) + " " +
                                                           (pcchValueBuf ? std::to_string(*pcchValueBuf) : "-"));
    if (f.fail) return f.error ? (UINT)f.error : (UINT)ERROR_INVALID_HANDLE;
    if (hInstall != detail::kInstall) return ERROR_INVALID_HANDLE;
    if (szName == nullptr || (szValueBuf != nullptr && pcchValueBuf == nullptr)) return ERROR_INVALID_PARAMETER;
    std::wstring value;
    auto p = detail::installer().properties.find(szName);
    // In script, any other name reads as an empty value with ERROR_SUCCESS, just like a property
    // that was never set.
    if (p != detail::installer().properties.end() &&
        (!detail::in_script() || std::wstring(szName) == L"CustomActionData"))
        value = p->second;
    if (pcchValueBuf == nullptr) return ERROR_SUCCESS;
    // The caller's room is saved before the count is overwritten with the full length, which
    // leaves out the NUL.
    DWORD room = *pcchValueBuf;
    *pcchValueBuf = (DWORD)value.size();
    if (szValueBuf == nullptr) return ERROR_SUCCESS;
    if (room == 0) return ERROR_MORE_DATA;
    // For "abcdef" and room 4, fit is 3: the buffer gets "abc" and a NUL, the count says 6 and the
    // result is ERROR_MORE_DATA. The whole value needs room 7.
    size_t fit = value.size() < room ? value.size() : room - 1;
    value.copy(szValueBuf, fit);
    szValueBuf[fit] = 0;
    return fit < value.size() ? ERROR_MORE_DATA : ERROR_SUCCESS;
}

UINT MsiSetPropertyW(MSIHANDLE hInstall, LPCWSTR szName, LPCWSTR szValue) {
    detail::Fault f = detail::enter("MsiSetPropertyW", detail::text(szName) + " " + detail::text(szValue));
    if (f.fail) return f.error ? (UINT)f.error : (UINT)ERROR_INVALID_HANDLE;
    if (hInstall != detail::kInstall) return ERROR_INVALID_HANDLE;
    if (szName == nullptr || szName[0] == 0) return ERROR_INVALID_PARAMETER;
    if (detail::in_script()) return ERROR_FUNCTION_FAILED;
    // An empty value removes the property, so the map gains no empty entries through this call.
    if (szValue == nullptr || szValue[0] == 0)
        detail::installer().properties.erase(szName);
    else
        detail::installer().properties[szName] = szValue;
    return ERROR_SUCCESS;
}

BOOL MsiGetMode(MSIHANDLE hInstall, MSIRUNMODE eRunMode) {
    detail::Fault f = detail::enter("MsiGetMode", std::to_string((int)eRunMode));
    if (f.fail || hInstall != detail::kInstall) return FALSE;
    sim::RunMode mode = detail::installer().mode;
    // In immediate mode all three questions get FALSE.
    switch (eRunMode) {
    case MSIRUNMODE_SCHEDULED: return mode == sim::RunMode::kDeferred;
    case MSIRUNMODE_ROLLBACK: return mode == sim::RunMode::kRollback;
    case MSIRUNMODE_COMMIT: return mode == sim::RunMode::kCommit;
    }
    return FALSE;
}

MSIHANDLE MsiCreateRecord(UINT cParams) {
    detail::Fault f = detail::enter("MsiCreateRecord", std::to_string(cParams));
    if (f.fail) return 0;
    MSIHANDLE h = detail::installer().next++;
    // One more than cParams, because field 0 holds the template; valid fields run from 0 to
    // cParams.
    detail::installer().records[h] = std::vector<std::wstring>(cParams + 1);
    detail::track(detail::kHandle, +1);
    return h;
}

UINT MsiRecordSetStringW(MSIHANDLE hRecord, UINT iField, LPCWSTR szValue) {
    detail::Fault f = detail::enter("MsiRecordSetStringW", std::to_string(iField) + " " + detail::text(szValue));
    if (f.fail) return f.error ? (UINT)f.error : (UINT)ERROR_INVALID_HANDLE;
    auto r = detail::installer().records.find(hRecord);
    if (r == detail::installer().records.end()) return ERROR_INVALID_HANDLE;
    if (iField >= r->second.size()) return ERROR_INVALID_PARAMETER;
    r->second[iField] = szValue != nullptr ? szValue : L"";
    return ERROR_SUCCESS;
}

int MsiProcessMessage(MSIHANDLE hInstall, INSTALLMESSAGE eMessageType, MSIHANDLE hRecord) {
    detail::Fault f = detail::enter("MsiProcessMessage", std::to_string((long)eMessageType));
    if (f.fail || hInstall != detail::kInstall) return -1;
    auto r = detail::installer().records.find(hRecord);
    if (r == detail::installer().records.end()) return -1;
    // Other message types also return 0 but leave no trace in the log. The record stays open for
    // the caller to close.
    if (eMessageType == INSTALLMESSAGE_INFO) detail::installer().log.push_back(detail::utf8(detail::format(r->second)));
    return 0;
}

UINT MsiCloseHandle(MSIHANDLE hAny) {
    detail::Fault f = detail::enter("MsiCloseHandle", std::to_string(hAny));
    if (hAny == 0) return ERROR_SUCCESS;
    // The record goes and the count drops even when a fault is then reported, so a second close
    // finds nothing and gets ERROR_INVALID_HANDLE.
    if (detail::installer().records.erase(hAny) == 0) return ERROR_INVALID_HANDLE;
    detail::track(detail::kHandle, -1);
    return f.fail ? (f.error ? (UINT)f.error : (UINT)ERROR_INVALID_HANDLE) : (UINT)ERROR_SUCCESS;
}

} // namespace skplat

namespace sim {

unsigned long installer() { return skplat::detail::kInstall; }
void set_run_mode(RunMode mode) { skplat::detail::installer().mode = mode; }

// Works in every run mode, unlike MsiSetPropertyW, so CustomActionData can be put in place for a
// script action.
void set_property(const std::string& name, const std::string& value) {
    skplat::detail::installer().properties[skplat::detail::wide_from_utf8(name)] =
        skplat::detail::wide_from_utf8(value);
}

std::map<std::string, std::string> properties() {
    std::map<std::string, std::string> out;
    for (const auto& p : skplat::detail::installer().properties)
        out[skplat::detail::utf8(p.first)] = skplat::detail::utf8(p.second);
    return out;
}

std::vector<std::string> installer_log() { return skplat::detail::installer().log; }

} // namespace sim
