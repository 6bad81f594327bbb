// The security calls of the custom actions' kept copies on the development platform (carried
// out by secapi.cpp): the calling process's user and groups, SIDs, DACLs and security
// descriptors, a folder's or file's owner and DACL, folders made with a security descriptor and listed,
// what a handle tells of its file, and the random source. Every call is counted and can be
// made to fail (sim.h); the blocks and handles they hand out are counted.
//
// Security is modelled on the system's owners and modes: an owner is a uid, written as the
// SID S-1-22-1-uid (uid 0: SYSTEM, S-1-5-18), a group S-1-22-2-gid (gid 0: the
// Administrators, S-1-5-32-544), and a DACL stands for the mode: an entry for the owner and
// one for the group, each with the rights of its three bits (none when they are clear), and
// one for Everyone (S-1-1-0) when its bits give any. The journal (files.h, through
// GetProcAddress) and the kept copies see the same SIDs and the same DACLs. The calling user
// is the process's effective uid, which is a member of the Administrators when it is 0
// (sim_security.h can say otherwise).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace skplat {

// ---- SIDs, DACLs, security descriptors, laid out as the system lays them out ---------------
// (PSID, PSECURITY_DESCRIPTOR, SECURITY_ATTRIBUTES, the token's user and the object types are
// in files.h.)
struct SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
};
#define SECURITY_NT_AUTHORITY \
    { 0, 0, 0, 0, 0, 5 }
#define SECURITY_LOCAL_SYSTEM_RID 18
#define SECURITY_BUILTIN_DOMAIN_RID 32
#define DOMAIN_ALIAS_RID_ADMINS 544

struct ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;
    WORD AceCount;
    WORD Sbz2;
};
typedef ACL* PACL;
struct ACE_HEADER {
    BYTE AceType;
    BYTE AceFlags;
    WORD AceSize;
};
struct ACCESS_ALLOWED_ACE {
    ACE_HEADER Header;
    DWORD Mask;
    DWORD SidStart;
};
#define ACL_REVISION 2
#define ACCESS_ALLOWED_ACE_TYPE 0
#define ACCESS_DENIED_ACE_TYPE 1
#define OBJECT_INHERIT_ACE 0x01
#define CONTAINER_INHERIT_ACE 0x02
#define INHERIT_ONLY_ACE 0x08

typedef WORD SECURITY_DESCRIPTOR_CONTROL;
struct SECURITY_DESCRIPTOR {
    BYTE Revision;
    BYTE Sbz1;
    SECURITY_DESCRIPTOR_CONTROL Control;
    PSID Owner;
    PSID Group;
    PACL Sacl;
    PACL Dacl;
};
#define SECURITY_DESCRIPTOR_REVISION 1
#define SE_DACL_PRESENT 0x0004
#define SE_DACL_PROTECTED 0x1000



// Access rights.
#define FILE_READ_DATA 0x0001
#define FILE_LIST_DIRECTORY 0x0001
#define FILE_WRITE_DATA 0x0002
#define FILE_APPEND_DATA 0x0004
#define FILE_READ_EA 0x0008
#define FILE_WRITE_EA 0x0010
#define FILE_EXECUTE 0x0020
#define FILE_TRAVERSE 0x0020
#define FILE_DELETE_CHILD 0x0040
#define FILE_READ_ATTRIBUTES 0x0080
#define FILE_WRITE_ATTRIBUTES 0x0100
#define DELETE 0x00010000L
#define READ_CONTROL 0x00020000L
#define WRITE_DAC 0x00040000L
#define WRITE_OWNER 0x00080000L
#define SYNCHRONIZE 0x00100000L
#define FILE_ALL_ACCESS 0x001F01FFL
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u

// ---- the calling process's user ------------------------------------------------------------
#define ERROR_NO_TOKEN 1008L

// Pseudo-handles of the process and its thread.
HANDLE GetCurrentProcess(void);
// The pseudo-handle of the thread (GetCurrentProcess, the process's, is in files.h).
HANDLE GetCurrentThread(void);
// The thread never impersonates here: OpenThreadToken fails with ERROR_NO_TOKEN. The
// process's token is a handle that CloseHandle closes.
BOOL OpenThreadToken(HANDLE ThreadHandle, DWORD DesiredAccess, BOOL OpenAsSelf, HANDLE* TokenHandle);
BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, HANDLE* TokenHandle);
// TokenUser only: the user as a TOKEN_USER with its SID after it; ERROR_INSUFFICIENT_BUFFER
// with the size needed in *ReturnLength when it does not fit.
BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass, LPVOID TokenInformation,
                         DWORD TokenInformationLength, LPDWORD ReturnLength);
// TokenHandle must be null (the calling thread's token): whether the calling user is a member
// of the group, which the model knows for the Administrators alone.
BOOL CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, BOOL* IsMember);

BOOL AllocateAndInitializeSid(SID_IDENTIFIER_AUTHORITY* pIdentifierAuthority, BYTE nSubAuthorityCount,
                              DWORD nSubAuthority0, DWORD nSubAuthority1, DWORD nSubAuthority2, DWORD nSubAuthority3,
                              DWORD nSubAuthority4, DWORD nSubAuthority5, DWORD nSubAuthority6, DWORD nSubAuthority7,
                              PSID* pSid);
void* FreeSid(PSID pSid);
// Not counted (they cannot fail on valid SIDs).
BOOL EqualSid(PSID pSid1, PSID pSid2);
DWORD GetLengthSid(PSID pSid);

BOOL InitializeAcl(PACL pAcl, DWORD nAclLength, DWORD dwAclRevision);
BOOL AddAccessAllowedAce(PACL pAcl, DWORD dwAceRevision, DWORD AccessMask, PSID pSid);
BOOL GetAce(PACL pAcl, DWORD dwAceIndex, LPVOID* pAce);
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision);
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                               BOOL bDaclDefaulted);
BOOL SetSecurityDescriptorControl(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                  SECURITY_DESCRIPTOR_CONTROL ControlBitsOfInterest,
                                  SECURITY_DESCRIPTOR_CONTROL ControlBitsToSet);

// The owner, group and DACL asked for of the file or folder open as handle (a handle of
// CreateFileW or CreateFileA), in one block that LocalFree releases, the pointers into it (null
// for a part not asked for); ERROR_SUCCESS or the error. The journal reaches it, and the token
// calls above, through GetProcAddress (files.h).
DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo, PSID* ppsidOwner,
                      PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl, PSECURITY_DESCRIPTOR* ppSecurityDescriptor);
typedef void* HLOCAL;
HLOCAL LocalFree(HLOCAL hMem);

// ---- folders and what a handle tells -------------------------------------------------------

#define INVALID_FILE_ATTRIBUTES ((skplat::DWORD)0xFFFFFFFFu)

// Makes the folder; with a security descriptor its DACL becomes the mode: all access for the
// owner, the group's bits when an entry gives the Administrators any right (the group then
// gid 0), Everyone's when an entry gives Everyone any; without one, 0777 less the umask.
// ERROR_ALREADY_EXISTS when any file has the name, ERROR_PATH_NOT_FOUND without the folder
// on the way.
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// Removes an empty folder.
BOOL RemoveDirectoryW(LPCWSTR lpPathName);
// The file's attributes, a symbolic link not followed (FILE_ATTRIBUTE_REPARSE_POINT); a folder
// FILE_ATTRIBUTE_DIRECTORY, else FILE_ATTRIBUTE_NORMAL. INVALID_FILE_ATTRIBUTES with
// ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND when it is not there.
DWORD GetFileAttributesW(LPCWSTR lpFileName);

// The names in a folder, one by one. The layer lists a whole folder only: the name given ends
// in "*" after the folder's name and its separator (any other pattern: ERROR_INVALID_PARAMETER).
// Every name is given, "." and ".." too, in the system's order, with its attributes as
// GetFileAttributesW tells them (a link not followed); times and sizes are not given (0).
// FindFirstFileW gives the first name and the handle for the rest (INVALID_HANDLE_VALUE with
// ERROR_PATH_NOT_FOUND when there is no such folder); FindNextFileW the next, or FALSE with
// ERROR_NO_MORE_FILES after the last; FindClose ends the listing (counted as a handle).
#define ERROR_NO_MORE_FILES 18L
struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    wchar_t cFileName[MAX_PATH];
    wchar_t cAlternateFileName[14];
};
typedef WIN32_FIND_DATAW* LPWIN32_FIND_DATAW;
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindClose(HANDLE hFindFile);


// ---- the random source -------------------------------------------------------------------
typedef uintptr_t HCRYPTPROV;
#define PROV_RSA_FULL 1
#define CRYPT_VERIFYCONTEXT 0xF0000000u
BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider, DWORD dwProvType,
                          DWORD dwFlags);
// The system's random bytes (/dev/urandom).
BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer);
BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);

} // namespace skplat
