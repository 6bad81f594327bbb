// The security calls of secapi.h, modelled on the system's owners and modes.
#include "internal.h"
#include "secapi.h"
#include "sim_security.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace skplat {
namespace detail {
namespace {

// What the security calls remember between them: the answer that a test chose for group
// membership, and the open listings, by which FindNextFileW and FindClose tell their own handles
// from others.
struct Security {
    int admin = -1;        // -1: a member of the Administrators when the effective uid is 0
    std::set<DIR*> finds;  // the listings of FindFirstFileW not closed yet
};

Security& security() {
    static Security s;
    return s;
}

// Builds a SID of one or two sub-authorities. The authority is six bytes with the highest first,
// so a small number goes in the last. Clearing the whole struct first keeps unused fields zero;
// for a count of 1, b is passed as 0 and lies beyond the SID's length.
Sid make_sid(BYTE authority, BYTE count, DWORD a, DWORD b) {
    Sid s;
    std::memset(&s, 0, sizeof s);
    s.revision = 1;
    s.count = count;
    s.authority[5] = authority;
    s.sub[0] = a;
    s.sub[1] = b;
    return s;
}

} // namespace

// Uid 0 becomes S-1-5-18, the system account; another uid becomes S-1-22-1-uid, so 1000 gives
// S-1-22-1-1000. id_of turns both forms back, and the two must be changed together.
Sid user_sid(uid_t uid) { return uid == 0 ? make_sid(5, 1, 18, 0) : make_sid(22, 2, 1, (DWORD)uid); }
// Gid 0 stands for the Administrators, S-1-5-32-544; another gid becomes S-1-22-2-gid.
// CheckTokenMembership and CreateDirectoryW compare with group_sid(0) for that reason.
Sid group_sid(gid_t gid) { return gid == 0 ? make_sid(5, 2, 32, 544) : make_sid(22, 2, 2, (DWORD)gid); }
Sid everyone_sid() { return make_sid(1, 1, 0, 0); }

// A SID has 8 bytes of head (revision, count, authority) and 4 for each sub-authority, the count
// being the second byte: 12 bytes for Everyone, 16 for the Administrators.
DWORD sid_length(const void* p) { return 8 + 4 * (DWORD)((const BYTE*)p)[1]; }

bool same_sid(const void* a, const void* b) {
    // The lengths are compared first, so that memcmp stays within both SIDs.
    return sid_length(a) == sid_length(b) && std::memcmp(a, b, sid_length(a)) == 0;
}

// The way back from a SID to a uid (user true) or a gid. False means that the SID is not of the
// kind asked for, and *id is then not written.
bool id_of(const void* p, bool user, uint32_t* id) {
    Sid s;
    std::memset(&s, 0, sizeof s);
    // Only the head is copied until the count is known to be 1 or 2; a longer SID is refused
    // before its sub-authorities are read into s.
    std::memcpy(&s, p, 8);
    if (s.revision != 1 || s.count < 1 || s.count > 2) return false;
    std::memcpy(s.sub, (const BYTE*)p + 8, 4 * (size_t)s.count);
    Sid root = user ? user_sid(0) : group_sid(0);
    if (same_sid(&s, &root)) return *id = 0, true;
    // The candidate takes its last number from the SID itself, so the comparison tests all the
    // rest: authority 22, two sub-authorities, and 1 for a user or 2 for a group.
    Sid kind = make_sid(22, 2, user ? 1 : 2, s.sub[1]);
    if (same_sid(&s, &kind)) return *id = s.sub[1], true;
    return false;
}

namespace {

// Lets a call set the last error and give FALSE in one return statement.
BOOL fail_with(long code) {
    set_last_error(code);
    return FALSE;
}

// The rights of three mode bits.
DWORD rights_of(unsigned bits) {
    DWORD mask = 0;
    // The mode bits 4, 2 and 1 each add their file rights. apply_security goes back by
    // FILE_READ_DATA, FILE_WRITE_DATA and FILE_EXECUTE alone, so each of these must stay with its
    // own bit.
    if (bits & 4) mask |= READ_CONTROL | SYNCHRONIZE | FILE_READ_DATA | FILE_READ_EA | FILE_READ_ATTRIBUTES;
    if (bits & 2)
        mask |= READ_CONTROL | SYNCHRONIZE | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE;
    if (bits & 1) mask |= READ_CONTROL | SYNCHRONIZE | FILE_EXECUTE | FILE_READ_ATTRIBUTES;
    return mask;
}

// The handle's token: a descriptor of /dev/null, so that CloseHandle closes it as any handle.
const char kTokenPath[] = "/dev/null";

} // namespace
} // namespace detail


// A fixed pseudo-handle, with nothing behind it to close.
HANDLE GetCurrentThread(void) { return (HANDLE)(intptr_t)-2; }

BOOL OpenThreadToken(HANDLE, DWORD, BOOL, HANDLE* TokenHandle) {
    detail::Fault f = detail::enter("OpenThreadToken");
    *TokenHandle = nullptr;
    // No thread here has a token of its own, so the call fails even without an injected fault; a
    // caller that wants a token has to go on to OpenProcessToken.
    return detail::fail_with(f.fail && f.error ? f.error : ERROR_NO_TOKEN);
}

// The journal reaches these two through GetProcAddress, the kept copies by name.
BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, HANDLE* TokenHandle) {
    detail::Fault f = detail::enter("OpenProcessToken", std::to_string(DesiredAccess));
    // Cleared before the checks, so that a failed call leaves no stale handle with the caller.
    if (TokenHandle != nullptr) *TokenHandle = nullptr;
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_ACCESS_DENIED);
    // Only the current process can be asked about.
    if (ProcessHandle != GetCurrentProcess() || TokenHandle == nullptr) return detail::fail_with(ERROR_INVALID_HANDLE);
    int fd = ::open(detail::kTokenPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return detail::fail_with(ERROR_NOT_ENOUGH_MEMORY);
    *TokenHandle = detail::register_handle(fd);
    return TRUE;
}

BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass, LPVOID TokenInformation,
                         DWORD TokenInformationLength, LPDWORD ReturnLength) {
    detail::Fault f = detail::enter("GetTokenInformation", std::to_string((int)TokenInformationClass));
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_ACCESS_DENIED);
    // The token must be a handle that is still open, and TokenUser is the only class answered.
    // ReturnLength is required, since the size is written on both outcomes below.
    if (!detail::is_open_file((int)(intptr_t)TokenHandle) || TokenInformationClass != TokenUser ||
        ReturnLength == nullptr)
        return detail::fail_with(ERROR_INVALID_PARAMETER);
    detail::Sid sid = detail::user_sid(::geteuid());
    DWORD cbSid = detail::sid_length(&sid);
    // The SID lies in the caller's buffer right behind the TOKEN_USER. A caller asks first with
    // too little room, gets ERROR_INSUFFICIENT_BUFFER and this size, then calls again with a
    // buffer that large.
    DWORD cb = (DWORD)sizeof(TOKEN_USER) + cbSid;
    *ReturnLength = cb;
    if (TokenInformationLength < cb || TokenInformation == nullptr) return detail::fail_with(ERROR_INSUFFICIENT_BUFFER);
    TOKEN_USER* user = (TOKEN_USER*)TokenInformation;
    BYTE* at = (BYTE*)TokenInformation + sizeof(TOKEN_USER);
    std::memcpy(at, &sid, cbSid);
    // Points into the caller's own buffer, so the SID lasts as long as that buffer and is not
    // freed separately.
    user->User.Sid = at;
    user->User.Attributes = 0;
    return TRUE;
}

BOOL CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, BOOL* IsMember) {
    detail::Fault f = detail::enter("CheckTokenMembership");
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_ACCESS_DENIED);
    // Only a null token, meaning the caller itself, is accepted.
    if (TokenHandle != nullptr) return detail::fail_with(ERROR_INVALID_HANDLE);
    detail::Sid admins = detail::group_sid(0);
    // A SID other than the Administrators' gives FALSE in *IsMember while the call succeeds. For
    // theirs, a negative value asks the effective uid, 0 denies membership and another value
    // grants it.
    int admin = detail::security().admin;
    *IsMember = detail::same_sid(SidToCheck, &admins) && (admin < 0 ? ::geteuid() == 0 : admin != 0);
    return TRUE;
}

BOOL AllocateAndInitializeSid(SID_IDENTIFIER_AUTHORITY* pIdentifierAuthority, BYTE nSubAuthorityCount,
                              DWORD nSubAuthority0, DWORD nSubAuthority1, DWORD nSubAuthority2, DWORD nSubAuthority3,
                              DWORD nSubAuthority4, DWORD nSubAuthority5, DWORD nSubAuthority6, DWORD nSubAuthority7,
                              PSID* pSid) {
    detail::Fault f = detail::enter("AllocateAndInitializeSid");
    *pSid = nullptr;
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_NOT_ENOUGH_MEMORY);
    // Eight is the number of sub-authorities that the parameters can carry. Those beyond the count
    // are ignored.
    if (nSubAuthorityCount == 0 || nSubAuthorityCount > 8) return detail::fail_with(ERROR_INVALID_PARAMETER);
    DWORD subs[8] = {nSubAuthority0, nSubAuthority1, nSubAuthority2, nSubAuthority3,
                     nSubAuthority4, nSubAuthority5, nSubAuthority6, nSubAuthority7};
    // The same layout as sid_length measures: revision, count, six bytes of authority, then the
    // sub-authorities. A count of 2 takes 16 bytes. The caller owns the block and gives it back
    // with FreeSid.
    BYTE* p = (BYTE*)std::malloc(8 + 4 * (size_t)nSubAuthorityCount);
    if (p == nullptr) return detail::fail_with(ERROR_NOT_ENOUGH_MEMORY);
    p[0] = 1;
    p[1] = nSubAuthorityCount;
    std::memcpy(p + 2, pIdentifierAuthority->Value, 6);
    std::memcpy(p + 8, subs, 4 * (size_t)nSubAuthorityCount);
    detail::track(detail::kBlock, 1);
    *pSid = p;
    return TRUE;
}

void* FreeSid(PSID pSid) {
    detail::enter("FreeSid");
    // Null is accepted and not counted, so the block count falls only for a SID that was there.
    if (pSid != nullptr) {
        std::free(pSid);
        detail::track(detail::kBlock, -1);
    }
    return nullptr;
}

// Like GetLengthSid, this does not pass through enter, so it takes no injected failure.
BOOL EqualSid(PSID pSid1, PSID pSid) { return detail::same_sid(pSid1, pSid) ? TRUE : FALSE; }

DWORD GetLengthSid(PSID pSid) { return detail::sid_length(pSid); }

BOOL InitializeAcl(PACL pAcl, DWORD nAclLength, DWORD dwAclRevision) {
    detail::Fault f = detail::enter("InitializeAcl");
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_INVALID_PARAMETER);
    // AclSize is a WORD, hence the upper limit; the lower one leaves room for the ACL's own head.
    if (nAclLength < sizeof(ACL) || nAclLength > 0xFFFF || dwAclRevision != ACL_REVISION)
        return detail::fail_with(ERROR_INVALID_PARAMETER);
    // Only the head is cleared. AceCount 0 makes the bytes behind it count as free, whatever they
    // hold.
    std::memset(pAcl, 0, sizeof(ACL));
    pAcl->AclRevision = (BYTE)dwAclRevision;
    pAcl->AclSize = (WORD)nAclLength;
    return TRUE;
}

// The bytes of the ACL taken by its entries.
static DWORD used_by_aces(const ACL* pAcl) {
    // Entries differ in length with their SIDs, so the first free byte is found by adding up each
    // AceSize from the end of the head.
    DWORD at = sizeof(ACL);
    for (WORD i = 0; i < pAcl->AceCount; ++i) at += ((const ACE_HEADER*)((const BYTE*)pAcl + at))->AceSize;
    return at;
}

BOOL AddAccessAllowedAce(PACL pAcl, DWORD dwAceRevision, DWORD AccessMask, PSID pSid) {
    detail::Fault f = detail::enter("AddAccessAllowedAce");
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_INVALID_PARAMETER);
    if (dwAceRevision != ACL_REVISION) return detail::fail_with(ERROR_INVALID_PARAMETER);
    DWORD at = used_by_aces(pAcl);
    // SidStart is the first DWORD of the SID, so it is taken off before the SID's whole length is
    // added. Everyone's 12 bytes with the 8 of header and mask make an entry of 20.
    DWORD cb = (DWORD)(sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) + detail::sid_length(pSid);
    // Checked before anything is written: an entry that does not fit leaves the ACL as it was.
    if (at + cb > pAcl->AclSize) return detail::fail_with(ERROR_INSUFFICIENT_BUFFER);
    ACCESS_ALLOWED_ACE* ace = (ACCESS_ALLOWED_ACE*)((BYTE*)pAcl + at);
    ace->Header.AceType = ACCESS_ALLOWED_ACE_TYPE;
    ace->Header.AceFlags = 0;
    ace->Header.AceSize = (WORD)cb;
    ace->Mask = AccessMask;
    std::memcpy(&ace->SidStart, pSid, detail::sid_length(pSid));
    // Counted last, once the entry is complete; used_by_aces and GetAce walk only as many entries
    // as this says.
    ++pAcl->AceCount;
    return TRUE;
}

BOOL GetAce(PACL pAcl, DWORD dwAceIndex, LPVOID* pAce) {
    detail::Fault f = detail::enter("GetAce");
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_INVALID_PARAMETER);
    if (dwAceIndex >= pAcl->AceCount) return detail::fail_with(ERROR_INVALID_PARAMETER);
    DWORD at = sizeof(ACL);
    // Steps over the entries before the wanted one by their sizes. The result points into the ACL
    // itself, so it is valid only while the ACL is.
    for (DWORD i = 0; i < dwAceIndex; ++i) at += ((ACE_HEADER*)((BYTE*)pAcl + at))->AceSize;
    *pAce = (BYTE*)pAcl + at;
    return TRUE;
}

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision) {
    detail::Fault f = detail::enter("InitializeSecurityDescriptor");
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_INVALID_PARAMETER);
    if (dwRevision != SECURITY_DESCRIPTOR_REVISION) return detail::fail_with(ERROR_INVALID_PARAMETER);
    // A fresh descriptor has no owner, no group and no DACL. It must be initialised before the two
    // setters below, which keep the control bits they find.
    std::memset(pSecurityDescriptor, 0, sizeof(SECURITY_DESCRIPTOR));
    ((SECURITY_DESCRIPTOR*)pSecurityDescriptor)->Revision = (BYTE)dwRevision;
    return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl, BOOL) {
    detail::Fault f = detail::enter("SetSecurityDescriptorDacl");
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_INVALID_PARAMETER);
    SECURITY_DESCRIPTOR* sd = (SECURITY_DESCRIPTOR*)pSecurityDescriptor;
    // The pointer is stored, not the entries, so the ACL must outlive the descriptor. The other
    // control bits, such as SE_DACL_PROTECTED, are kept.
    sd->Dacl = bDaclPresent ? pDacl : nullptr;
    sd->Control = (WORD)(bDaclPresent ? sd->Control | SE_DACL_PRESENT : sd->Control & ~SE_DACL_PRESENT);
    return TRUE;
}

BOOL SetSecurityDescriptorControl(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                  SECURITY_DESCRIPTOR_CONTROL ControlBitsOfInterest,
                                  SECURITY_DESCRIPTOR_CONTROL ControlBitsToSet) {
    detail::Fault f = detail::enter("SetSecurityDescriptorControl");
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_INVALID_PARAMETER);
    // SE_DACL_PROTECTED is the one bit that may be changed here; SE_DACL_PRESENT belongs to
    // SetSecurityDescriptorDacl.
    if (ControlBitsOfInterest & ~SE_DACL_PROTECTED) return detail::fail_with(ERROR_INVALID_PARAMETER);
    SECURITY_DESCRIPTOR* sd = (SECURITY_DESCRIPTOR*)pSecurityDescriptor;
    // Bits of interest are cleared and then taken from ControlBitsToSet; the rest stay. Interest
    // in SE_DACL_PROTECTED with 0 to set therefore removes it.
    sd->Control = (WORD)((sd->Control & ~ControlBitsOfInterest) | (ControlBitsToSet & ControlBitsOfInterest));
    return TRUE;
}

DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo, PSID* ppsidOwner,
                      PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl, PSECURITY_DESCRIPTOR* ppSecurityDescriptor) {
    int fd = (int)(intptr_t)handle;
    detail::Fault f = detail::enter("GetSecurityInfo", std::to_string(fd) + " " + std::to_string(SecurityInfo));
    // Cleared before the first return, so a caller that frees the descriptor after a failure finds
    // null.
    if (ppSecurityDescriptor != nullptr) *ppSecurityDescriptor = nullptr;
    if (f.fail) return (DWORD)(f.error ? f.error : ERROR_ACCESS_DENIED);
    const SECURITY_INFORMATION known = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    // Only files are described, and the system ACL is not offered: asking for it is an error, not
    // an empty answer.
    if (ObjectType != SE_FILE_OBJECT || ppSacl != nullptr || (SecurityInfo & ~known) != 0) return ERROR_INVALID_PARAMETER;
    struct stat st;
    if (!detail::is_open_file(fd) || ::fstat(fd, &st) != 0) return ERROR_INVALID_HANDLE;
    // The descriptor, then the owner, the group and the DACL: an entry for the owner and one
    // for the group, each with the rights of its mode bits (none, when it has none: the entry
    // still tells the group), and one for Everyone when its bits give any.
    struct Block {
        SECURITY_DESCRIPTOR sd;
        detail::Sid owner;
        detail::Sid group;
        ACL acl;
        // Room for three entries with a full Sid each, a little more than they need, so the
        // additions below cannot run out of space.
        BYTE aces[3 * (sizeof(ACCESS_ALLOWED_ACE) + sizeof(detail::Sid))];
    };
    // One block holds everything that the results point to, so the single LocalFree of the
    // descriptor releases it all. Zeroed memory leaves the parts not asked for null.
    Block* b = (Block*)std::calloc(1, sizeof(Block));
    if (b == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    detail::track(detail::kBlock, 1);
    b->sd.Revision = SECURITY_DESCRIPTOR_REVISION;
    b->owner = detail::user_sid(st.st_uid);
    b->group = detail::group_sid(st.st_gid);
    if (SecurityInfo & OWNER_SECURITY_INFORMATION) b->sd.Owner = &b->owner;
    if (SecurityInfo & GROUP_SECURITY_INFORMATION) b->sd.Group = &b->group;
    if (SecurityInfo & DACL_SECURITY_INFORMATION) {
        b->sd.Control = SE_DACL_PRESENT;
        b->sd.Dacl = &b->acl;
        b->acl.AclRevision = ACL_REVISION;
        b->acl.AclSize = (WORD)(sizeof(ACL) + sizeof b->aces);
        detail::Sid sids[3] = {b->owner, b->group, detail::everyone_sid()};
        // The three permission digits in the order of sids. Mode 0750 gives 7, 5 and 0, so the
        // owner and the group get entries and Everyone gets none.
        unsigned bits[3] = {(unsigned)(st.st_mode >> 6) & 7, (unsigned)(st.st_mode >> 3) & 7, (unsigned)st.st_mode & 7};
        // Entries are added through the public call, and Quiet keeps these inner calls from
        // counting as the caller's.
        detail::Quiet quiet;
        for (int i = 0; i < 3; ++i)
            if (i < 2 || bits[i] != 0) AddAccessAllowedAce(&b->acl, ACL_REVISION, detail::rights_of(bits[i]), &sids[i]);
    }
    if (ppsidOwner != nullptr) *ppsidOwner = b->sd.Owner;
    if (ppsidGroup != nullptr) *ppsidGroup = b->sd.Group;
    if (ppDacl != nullptr) *ppDacl = b->sd.Dacl;
    if (ppSecurityDescriptor != nullptr)
        *ppSecurityDescriptor = b;
    else
        LocalFree(b);
    return ERROR_SUCCESS;
}

namespace detail {

// Puts a descriptor on an open file, the counterpart of GetSecurityInfo: owner first, then group
// and mode from the DACL. False may come after a part has been applied, for instance when the
// owner is set but fchmod fails.
bool apply_security(int fd, const void* sd) {
    const SECURITY_DESCRIPTOR* d = (const SECURITY_DESCRIPTOR*)sd;
    if (d->Revision != SECURITY_DESCRIPTOR_REVISION) return false;
    if (d->Owner != nullptr) {
        uint32_t uid;
        // An owner that is neither uid 0's SID nor of the S-1-22-1 form has no uid and is refused.
        if (!id_of(d->Owner, true, &uid) || ::fchown(fd, (uid_t)uid, (gid_t)-1) != 0) return false;
    }
    if ((d->Control & SE_DACL_PRESENT) && d->Dacl != nullptr) {
        // The entries back to the mode: the rights of a user's entry are the owner's bits, of a
        // group's the group's (with that group), of Everyone's the others'.
        mode_t mode = 0;
        bool grouped = false;
        uint32_t gid = 0;
        Sid everyone = everyone_sid();
        for (WORD i = 0; i < d->Dacl->AceCount; ++i) {
            void* p;
            Quiet quiet;
            if (!GetAce(d->Dacl, i, &p)) return false;
            const ACCESS_ALLOWED_ACE* ace = (const ACCESS_ALLOWED_ACE*)p;
            // An entry that grants nothing, or that is meant only for children of the object, adds
            // no bits.
            if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || (ace->Header.AceFlags & INHERIT_ONLY_ACE)) continue;
            // Three rights stand for the whole mask. Read and write for the user give 6, read for
            // the group gives 4, and together they make 0640.
            unsigned bits = ((ace->Mask & FILE_READ_DATA) ? 4 : 0) | ((ace->Mask & FILE_WRITE_DATA) ? 2 : 0) |
                            ((ace->Mask & FILE_EXECUTE) ? 1 : 0);
            uint32_t id;
            if (id_of(&ace->SidStart, true, &id))
                mode |= (mode_t)(bits << 6);
            else if (id_of(&ace->SidStart, false, &id))
                mode |= (mode_t)(bits << 3), grouped = true, gid = id;
            else if (same_sid(&ace->SidStart, &everyone))
                mode |= (mode_t)bits;
        }
        // A refused fchown does no harm when fstat shows that the file already has the wanted
        // group; the group bits are then kept.
        struct stat st;
        // The group bits are for the DACL's group: a file that cannot get it gets none.
        if (grouped && ::fchown(fd, (uid_t)-1, (gid_t)gid) != 0 && (::fstat(fd, &st) != 0 || st.st_gid != gid))
            mode &= ~(mode_t)070;
        // The mode replaces the old one whole, so a class of users without an entry loses its
        // access, and a DACL with no entries gives mode 0.
        if (::fchmod(fd, mode) != 0) return false;
    }
    return true;
}

} // namespace detail


BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    detail::Fault f = detail::enter("CreateDirectoryW", detail::wtext(lpPathName));
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_ACCESS_DENIED);
    std::string name;
    if (!detail::narrow_name(lpPathName, &name)) return detail::fail_with(ERROR_INVALID_NAME);
    // Without a descriptor the folder gets 0777 less the umask, as mkdir applies it.
    mode_t mode = 0777;
    bool admins = false;
    if (lpSecurityAttributes != nullptr && lpSecurityAttributes->lpSecurityDescriptor != nullptr) {
        const SECURITY_DESCRIPTOR* sd = (const SECURITY_DESCRIPTOR*)lpSecurityAttributes->lpSecurityDescriptor;
        detail::Sid group = detail::group_sid(0), everyone = detail::everyone_sid();
        // With a descriptor the owner has full access from the start. An entry for the
        // Administrators makes it 0770, one for Everyone 0707, both 0777.
        mode = 0700;
        detail::Quiet quiet;   // the entries read as the system reads them: no calls of the caller's
        for (WORD i = 0; sd->Dacl != nullptr && i < sd->Dacl->AceCount; ++i) {
            void* ace;
            GetAce(sd->Dacl, i, &ace);
            const void* sid = &((ACCESS_ALLOWED_ACE*)ace)->SidStart;
            if (detail::same_sid(sid, &group)) mode |= 0070, admins = true;
            if (detail::same_sid(sid, &everyone)) mode |= 0007;
        }
    }
    if (::mkdir(name.c_str(), mode) != 0) {
        // ENOENT from mkdir means that a folder on the way is missing, which Windows calls a path
        // not found.
        long error = errno == EEXIST ? ERROR_ALREADY_EXISTS : errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                                                              : detail::file_error(errno);
        return detail::fail_with(error);
    }
    if (lpSecurityAttributes != nullptr && lpSecurityAttributes->lpSecurityDescriptor != nullptr) {
        ::chmod(name.c_str(), mode);   // as given, whatever the umask
        // The group bits were meant for gid 0. If the folder cannot be given to that group they
        // are taken away again, 0770 becoming 0700, so that the creator's own group does not gain
        // them.
        if (admins && ::chown(name.c_str(), (uid_t)-1, 0) != 0) ::chmod(name.c_str(), mode & ~0070);
    }
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
    detail::Fault f = detail::enter("RemoveDirectoryW", detail::wtext(lpPathName));
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_ACCESS_DENIED);
    std::string name;
    if (!detail::narrow_name(lpPathName, &name)) return detail::fail_with(ERROR_INVALID_NAME);
    // rmdir takes only an empty folder; one with contents fails and stays.
    if (::rmdir(name.c_str()) != 0) return detail::fail_with(detail::file_error(errno));
    return TRUE;
}

namespace detail {
namespace {

DWORD attributes_of(const struct stat& st) {
    // Needs a stat that did not follow links, as both callers make it, since a followed one would
    // describe the target and never show the link.
    if (S_ISLNK(st.st_mode)) return FILE_ATTRIBUTE_REPARSE_POINT;
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    return FILE_ATTRIBUTE_NORMAL;
}

} // namespace
} // namespace detail

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
    detail::Fault f = detail::enter("GetFileAttributesW", detail::wtext(lpFileName));
    if (f.fail) {
        detail::set_last_error(f.error ? f.error : ERROR_ACCESS_DENIED);
        return INVALID_FILE_ATTRIBUTES;
    }
    std::string name;
    if (!detail::narrow_name(lpFileName, &name)) {
        detail::set_last_error(ERROR_INVALID_NAME);
        return INVALID_FILE_ATTRIBUTES;
    }
    // A name that ends in "/" names a folder: its link, if it is one, is followed.
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    // lstat describes a link itself, and with the trailing slashes gone that holds for "dir/" as
    // well. The loop above stops at one character, so the root "/" stays whole.
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) {
        detail::set_last_error(errno == ENOENT ? ERROR_FILE_NOT_FOUND : detail::file_error(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    return detail::attributes_of(st);
}

namespace detail {
namespace {

// The next name of the listing into data: TRUE, or FALSE with ERROR_NO_MORE_FILES after the
// last (names that no wide text of MAX_PATH elements holds are passed over).
BOOL next_found(DIR* dir, LPWIN32_FIND_DATAW data) {
    for (;;) {
        // readdir gives null both at the end and on an error; only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        struct dirent* e = ::readdir(dir);
        if (e == nullptr) return fail_with(errno == 0 ? ERROR_NO_MORE_FILES : file_error(errno));
        std::wstring name = wide_from_utf8(e->d_name);
        // cFileName must also hold the terminator, so the longest name that is passed on has
        // MAX_PATH - 1 = 259 characters.
        if (name.size() >= MAX_PATH) continue;
        std::memset(data, 0, sizeof *data);
        struct stat st;
        // An entry that vanished or cannot be examined since readdir named it is still listed, as
        // a normal file.
        data->dwFileAttributes =
            ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? attributes_of(st) : FILE_ATTRIBUTE_NORMAL;
        std::memcpy(data->cFileName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
        return TRUE;
    }
}

} // namespace
} // namespace detail

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
    detail::Fault f = detail::enter("FindFirstFileW", detail::wtext(lpFileName));
    if (f.fail) {
        detail::set_last_error(f.error ? f.error : ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    std::string name;
    if (!detail::narrow_name(lpFileName, &name)) {
        detail::set_last_error(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    if (lpFindFileData == nullptr || name.size() < 2 || name.compare(name.size() - 2, 2, "/*") != 0) {
        detail::set_last_error(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    name.pop_back();
    DIR* dir = ::opendir(name.c_str());
    if (dir == nullptr) {
        detail::set_last_error(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : detail::file_error(errno));
        return INVALID_HANDLE_VALUE;
    }
    if (!detail::next_found(dir, lpFindFileData)) {   // a folder has "." and "..": not for long
        // The error is kept over the closing and then put in this call's terms: no entry at all is
        // ERROR_FILE_NOT_FOUND here, while ERROR_NO_MORE_FILES is left to FindNextFileW.
        long error = detail::last_error();
        ::closedir(dir);
        detail::set_last_error(error == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : error);
        return INVALID_HANDLE_VALUE;
    }
    // From here the listing belongs to the caller until FindClose; reset_secapi closes those that
    // are left.
    detail::security().finds.insert(dir);
    detail::track(detail::kHandle, 1);
    return (HANDLE)dir;
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
    detail::Fault f = detail::enter("FindNextFileW");
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_ACCESS_DENIED);
    DIR* dir = (DIR*)hFindFile;
    // The handle is looked up by its value before it is used, so a closed or foreign one is
    // refused without being touched.
    if (detail::security().finds.count(dir) == 0) return detail::fail_with(ERROR_INVALID_HANDLE);
    if (lpFindFileData == nullptr) return detail::fail_with(ERROR_INVALID_PARAMETER);
    return detail::next_found(dir, lpFindFileData);
}

BOOL FindClose(HANDLE hFindFile) {
    detail::Fault f = detail::enter("FindClose");
    DIR* dir = (DIR*)hFindFile;
    // Taken off the list before it is closed, so a second FindClose gets ERROR_INVALID_HANDLE
    // instead of closing twice.
    if (detail::security().finds.erase(dir) == 0) return detail::fail_with(ERROR_INVALID_HANDLE);
    ::closedir(dir);
    detail::track(detail::kHandle, -1);
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_INVALID_HANDLE);   // closed all the same
    return TRUE;
}


BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR, LPCWSTR, DWORD dwProvType, DWORD dwFlags) {
    detail::Fault f = detail::enter("CryptAcquireContextW");
    *phProv = 0;
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_ACCESS_DENIED);
    // Only a context without stored keys is offered, which is enough for CryptGenRandom.
    if (dwProvType != PROV_RSA_FULL || dwFlags != CRYPT_VERIFYCONTEXT)
        return detail::fail_with(ERROR_INVALID_PARAMETER);
    *phProv = 1;
    // The provider is just the number 1, with no resource behind it; the count is what shows a
    // context that was not released.
    detail::track(detail::kHandle, 1);
    return TRUE;
}

BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer) {
    detail::Fault f = detail::enter("CryptGenRandom");
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_ACCESS_DENIED);
    if (hProv != 1) return detail::fail_with(ERROR_INVALID_HANDLE);
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    // One read must deliver all dwLen bytes. A shorter one counts as failure, and the buffer may
    // then be partly filled.
    bool ok = fd >= 0 && ::read(fd, pbBuffer, dwLen) == (ssize_t)dwLen;
    if (fd >= 0) ::close(fd);
    return ok ? TRUE : detail::fail_with(ERROR_ACCESS_DENIED);
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD) {
    detail::Fault f = detail::enter("CryptReleaseContext");
    if (hProv != 1) return detail::fail_with(ERROR_INVALID_HANDLE);
    // Counted down before the injected failure is reported, as in FindClose: the context is gone
    // either way.
    detail::track(detail::kHandle, -1);
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_INVALID_HANDLE);
    return TRUE;
}

namespace detail {
void reset_secapi() {
    // The open listings are closed while the set still names them; the fresh Security then returns
    // membership to the effective uid.
    for (DIR* dir : security().finds) ::closedir(dir);
    security() = Security();
}
} // namespace detail

} // namespace skplat

// 0 makes the caller no member of the Administrators, a positive value makes it one, and -1 goes
// back to asking the effective uid. Only CheckTokenMembership heeds it; the user and the file
// modes stay the real ones.
void sim::set_admin(int member) { skplat::detail::security().admin = member; }
