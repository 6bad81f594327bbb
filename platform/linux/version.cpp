// The simulated version record behind GetVersionExA.
#include "internal.h"

#include <cstring>

namespace skplat {
namespace detail {
namespace {

// Answers GetVersionExA from a record that a test sets, and keeps the structure size that each
// call gave, in order, whether the call succeeds or not. set_version fills the shared state and
// version_queries hands out the sizes; until a version is set, every call fails. reset_version
// puts an empty state in place, which drops the record and the sizes together.
struct VersionState {
    bool set = false;
    sim::Version v;
    std::vector<uint32_t> queries;
};

VersionState& vs() {
    static VersionState s;
    return s;
}

} // namespace

void reset_version() { vs() = VersionState(); }

} // namespace detail

BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
    detail::VersionState& s = detail::vs();
    DWORD size = lpVersionInformation ? lpVersionInformation->dwOSVersionInfoSize : 0;
    detail::Fault f = detail::enter("GetVersionExA", std::to_string(size));
    s.queries.push_back(size);
    // The size tells which form the caller wants, and the record can refuse either one, so a
    // caller's fall-back from the extended form to the basic one can be tried. A null pointer
    // counts as size 0, which matches neither.
    bool accepted = s.set && ((size == sizeof(OSVERSIONINFOEXA) && s.v.accept_extended) ||
                              (size == sizeof(OSVERSIONINFOA) && s.v.accept_basic));
    if (f.fail || !accepted || lpVersionInformation == nullptr) {
        detail::set_last_error(f.error ? f.error : ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    OSVERSIONINFOEXA rec;
    std::memset(&rec, 0, sizeof rec);
    rec.dwOSVersionInfoSize = size;
    rec.dwMajorVersion = s.v.major;
    rec.dwMinorVersion = s.v.minor;
    rec.dwBuildNumber = s.v.build;
    rec.dwPlatformId = s.v.platform;
    // Raw bytes may fill all 128 bytes of the field and leave it without a NUL; plain text is cut
    // to 127, so a zero from the memset ends it.
    if (!s.v.csd_raw.empty())
        std::memcpy(rec.szCSDVersion, s.v.csd_raw.data(), std::min<size_t>(128, s.v.csd_raw.size()));
    else
        std::memcpy(rec.szCSDVersion, s.v.csd.data(), std::min<size_t>(127, s.v.csd.size()));
    rec.wServicePackMajor = s.v.sp_major;
    rec.wServicePackMinor = s.v.sp_minor;
    rec.wSuiteMask = s.v.suite;
    rec.wProductType = s.v.product;
    // Filled as far as the given size, as the system does.
    std::memcpy(lpVersionInformation, &rec, size);
    return TRUE;
}

} // namespace skplat

namespace sim {
void set_version(const Version& v) {
    skplat::detail::vs().set = true;
    skplat::detail::vs().v = v;
}
std::vector<uint32_t> version_queries() { return skplat::detail::vs().queries; }
} // namespace sim
