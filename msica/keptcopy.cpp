// The kept copies of the deferred MergeFiles: the installation's folder, its checks, and the
// copies in the journal's format (keptcopy.h).
#include "platform.h"
#include "secapi.h"
#include "textfile.h"
#include "journal.h"
#include "catext.h"
#include "keptcopy.h"

// The rights on a folder that let an account read it and nothing more: any other right in an
// entry that allows it (writing, adding or removing entries, changing its security or
// owner, the generic write and all) is one that only a trusted account may hold.
#define READ_RIGHTS                                                                                       \
    (FILE_LIST_DIRECTORY | FILE_READ_EA | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE | \
     GENERIC_READ | GENERIC_EXECUTE)

// The accounts that may own and write the folder: SYSTEM, the Administrators, and the user
// the action runs as (its thread's token when it impersonates, else its process's), with
// whether that user is SYSTEM or a member of the Administrators.
struct Trusted {
    PSID pSystem;
    PSID pAdmins;
    PSID pUser;
    int bElevated;
    union {
        TOKEN_USER user;
        BYTE bytes[256];
    } token;
};

static void ForgetTrusted(struct Trusted* pTrusted)
{
    if (pTrusted->pSystem != NULL)
        FreeSid(pTrusted->pSystem);
    if (pTrusted->pAdmins != NULL)
        FreeSid(pTrusted->pAdmins);
}

// 1, or 0 when the token cannot be read.
static int GetTrusted(struct Trusted* pTrusted)
{
    SID_IDENTIFIER_AUTHORITY nt = {SECURITY_NT_AUTHORITY};
    HANDLE hToken;
    DWORD cb;
    BOOL bAdmin = FALSE;
    int ok;

    pTrusted->pSystem = NULL;
    pTrusted->pAdmins = NULL;
    pTrusted->pUser = NULL;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &hToken) &&
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken))
        return 0;
    ok = GetTokenInformation(hToken, TokenUser, pTrusted->token.bytes, sizeof pTrusted->token.bytes, &cb);
    CloseHandle(hToken);
    if (!ok)
        return 0;
    pTrusted->pUser = pTrusted->token.user.User.Sid;
    if (!AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &pTrusted->pSystem) ||
        !AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &pTrusted->pAdmins) ||
        !CheckTokenMembership(NULL, pTrusted->pAdmins, &bAdmin)) {
        ForgetTrusted(pTrusted);
        return 0;
    }
    pTrusted->bElevated = bAdmin || EqualSid(pTrusted->pUser, pTrusted->pSystem);
    return 1;
}

static int IsTrusted(const struct Trusted* pTrusted, PSID pSid)
{
    return EqualSid(pSid, pTrusted->pSystem) || EqualSid(pSid, pTrusted->pAdmins) || EqualSid(pSid, pTrusted->pUser);
}

int KeptMakeToken(wchar_t* token)
{
    HCRYPTPROV hProv;
    BYTE bytes[TOKEN_BYTES];
    int ok;

    if (!CryptAcquireContextW(&hProv, NULL, NULL, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
        return 0;
    ok = CryptGenRandom(hProv, TOKEN_BYTES, bytes);
    CryptReleaseContext(hProv, 0);
    if (!ok)
        return 0;
    TokenText(bytes, token);
    return 1;
}

// Makes the folder, new, with its protected DACL: all access for SYSTEM and the
// Administrators, and for the user when not elevated, each entry inherited by what is made in
// it. 1 made; 0 a folder or file is there already (the check decides); -1 it cannot be made.
static int MakeFolder(const wchar_t* name, const struct Trusted* pTrusted)
{
    PSID aSids[3];
    union {
        ACL acl;
        BYTE bytes[512];
    } dacl;
    SECURITY_DESCRIPTOR sd;
    SECURITY_ATTRIBUTES sa;
    void* pAce;
    DWORD cbAcl;
    int cSids = 2;
    int i;

    aSids[0] = pTrusted->pSystem;
    aSids[1] = pTrusted->pAdmins;
    if (!pTrusted->bElevated)
        aSids[cSids++] = pTrusted->pUser;
    cbAcl = sizeof(ACL);
    for (i = 0; i < cSids; ++i)
        cbAcl += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(aSids[i]);
    if (cbAcl > sizeof dacl.bytes || !InitializeAcl(&dacl.acl, cbAcl, ACL_REVISION))
        return -1;
    for (i = 0; i < cSids; ++i) {
        if (!AddAccessAllowedAce(&dacl.acl, ACL_REVISION, FILE_ALL_ACCESS, aSids[i]) || !GetAce(&dacl.acl, i, &pAce))
            return -1;
        ((ACE_HEADER*)pAce)->AceFlags = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    }
    if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&sd, TRUE, &dacl.acl, FALSE) ||
        !SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return -1;
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = &sd;
    sa.bInheritHandle = FALSE;
    if (CreateDirectoryW(name, &sa))
        return 1;
    return GetLastError() == ERROR_ALREADY_EXISTS ? 0 : -1;
}

// Whether the folder open as hFolder may hold the copies: a folder (no link or junction), its
// owner trusted, and no entry of its DACL that applies to it letting an account that is not
// trusted do more than read it. 1, or 0 with *pWhy.
static int CheckFolder(HANDLE hFolder, const struct Trusted* pTrusted, const char** pWhy)
{
    BY_HANDLE_FILE_INFORMATION info;
    PSECURITY_DESCRIPTOR pSd;
    PSID pOwner = NULL;
    PACL pDacl = NULL;
    void* pAce;
    ACE_HEADER* pHeader;
    int ok = 1;
    DWORD i;

    if (!GetFileInformationByHandle(hFolder, &info)) {
        *pWhy = "its attributes cannot be read";
        return 0;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        *pWhy = "a file or link stands in its place";
        return 0;
    }
    if (GetSecurityInfo(hFolder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &pOwner,
                        NULL, &pDacl, NULL, &pSd) != ERROR_SUCCESS) {
        *pWhy = "its owner and DACL cannot be read";
        return 0;
    }
    if (pOwner == NULL || !IsTrusted(pTrusted, pOwner)) {
        *pWhy = "it is owned by another account";
        ok = 0;
    } else if (pDacl == NULL) {
        *pWhy = "it has no DACL: everyone may write in it";
        ok = 0;
    }
    for (i = 0; ok && i < pDacl->AceCount; ++i) {
        if (!GetAce(pDacl, i, &pAce)) {
            *pWhy = "its DACL cannot be read";
            ok = 0;
            break;
        }
        pHeader = (ACE_HEADER*)pAce;
        if (pHeader->AceType == ACCESS_DENIED_ACE_TYPE || (pHeader->AceFlags & INHERIT_ONLY_ACE))
            continue;
        if (pHeader->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            *pWhy = "its DACL holds an entry of a kind that is not checked";
            ok = 0;
        } else if ((((ACCESS_ALLOWED_ACE*)pAce)->Mask & ~(DWORD)READ_RIGHTS) != 0 &&
                   !IsTrusted(pTrusted, (PSID) & ((ACCESS_ALLOWED_ACE*)pAce)->SidStart)) {
            *pWhy = "its DACL lets another account write in it";
            ok = 0;
        }
    }
    LocalFree(pSd);
    return ok;
}

int KeptOpen(struct KeptFolder* pFolder, const wchar_t* token, int bCreate, const char** pWhy)
{
    struct Trusted trusted;
    wchar_t temp[MAX_PATH + 1];
    wchar_t folder[MAX_PATH + 1];
    DWORD cchTemp;
    int cchFolder;
    int ok;

    pFolder->hFolder = INVALID_HANDLE_VALUE;
    pFolder->name[0] = 0;
    cchTemp = GetTempPathW(MAX_PATH + 1, temp);
    if (cchTemp == 0 || cchTemp > MAX_PATH) {
        *pWhy = "the temporary folder is not known";
        return -1;
    }
    // A kept copy's name must fit MAX_PATH too.
    cchFolder = KeptFolderName(temp, token, pFolder->name, MAX_PATH + 1 - 34);
    if (cchFolder < 0) {
        *pWhy = "the temporary folder's name is too long";
        return -1;
    }
    // The folder itself is named without its closing separator, so that a link in its place
    // is opened itself, not followed.
    memcpy(folder, pFolder->name, (size_t)(cchFolder - 1) * sizeof(wchar_t));
    folder[cchFolder - 1] = 0;
    if (!GetTrusted(&trusted)) {
        *pWhy = "the account the action runs as cannot be told";
        return -1;
    }
    if (bCreate && MakeFolder(folder, &trusted) < 0) {
        ForgetTrusted(&trusted);
        *pWhy = "the folder for the copies cannot be made";
        return -1;
    }
    // Open without sharing its deletion, so that it cannot be renamed or removed while in use.
    pFolder->hFolder =
        CreateFileW(folder, READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (pFolder->hFolder == INVALID_HANDLE_VALUE) {
        DWORD dwError = GetLastError();
        ForgetTrusted(&trusted);
        if (!bCreate && (dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND))
            return 0;
        *pWhy = "the folder for the copies cannot be opened";
        return -1;
    }
    ok = CheckFolder(pFolder->hFolder, &trusted, pWhy);
    ForgetTrusted(&trusted);
    if (!ok) {
        CloseHandle(pFolder->hFolder);
        pFolder->hFolder = INVALID_HANDLE_VALUE;
        return -1;
    }
    return 1;
}

void KeptClose(struct KeptFolder* pFolder, int bTidy)
{
    if (pFolder->hFolder == INVALID_HANDLE_VALUE)
        return;
    CloseHandle(pFolder->hFolder);
    pFolder->hFolder = INVALID_HANDLE_VALUE;
    // Only an empty folder goes.
    if (bTidy)
        RemoveDirectoryW(pFolder->name);   // (a closing separator is taken here)
}

// The name of copy n of the file open as fh (suffix ".kept" or ".undo") into out: 1, or 0
// when the file's identity cannot be read or the name does not fit (*pWhy).
static int CopyName(const struct KeptFolder* pFolder, int fh, int n, const wchar_t* suffix, wchar_t* out,
                    const char** pWhy)
{
    BY_HANDLE_FILE_INFORMATION info;

    if (!GetFileInformationByHandle((HANDLE)_get_osfhandle(fh), &info)) {
        *pWhy = "the file's identity cannot be read";
        return 0;
    }
    if (KeptFileName(pFolder->name, info.dwVolumeSerialNumber,
                     (unsigned long long)info.nFileIndexHigh << 32 | info.nFileIndexLow, n, suffix, out,
                     MAX_PATH + 1) < 0) {
        *pWhy = "the copy's name is too long";
        return 0;
    }
    return 1;
}

// Whether the names are equal, A to Z taken as a to z, as the system matches a name.
static int SameName(const wchar_t* a, const wchar_t* b, int cch)
{
    int i;

    for (i = 0; i < cch; ++i)
        if ((a[i] >= L'A' && a[i] <= L'Z' ? a[i] - L'A' + L'a' : a[i]) !=
            (b[i] >= L'A' && b[i] <= L'Z' ? b[i] - L'A' + L'a' : b[i]))
            return 0;
    return 1;
}

// The number of the merge whose copy the folder's entry `name` is, when it is one of the file's
// copies, which are named `stem` (cchStem characters: the name without the folder, the number
// and the suffix), the number in two decimal digits, and ".kept" or ".undo": 1 to KEPT_MAX,
// else 0.
static int CopyNumber(const wchar_t* name, const wchar_t* stem, int cchStem)
{
    if (wcslen(name) != (size_t)cchStem + 7 || !SameName(name, stem, cchStem) || name[cchStem] < L'0' || name[cchStem] > L'9' ||
        name[cchStem + 1] < L'0' || name[cchStem + 1] > L'9' ||
        !(SameName(name + cchStem + 2, L".kept", 5) || SameName(name + cchStem + 2, L".undo", 5)))
        return 0;
    return (name[cchStem] - L'0') * 10 + (name[cchStem + 1] - L'0');
}

// The latest merge of the file open as fh that has a copy in the folder (anything at either
// of its names): its number (0: none), its copies' names in kept and undo; -1 (*pWhy) when
// that cannot be told. One listing of the folder tells it.
static int LatestMerge(const struct KeptFolder* pFolder, int fh, wchar_t* kept, wchar_t* undo, const char** pWhy)
{
    WIN32_FIND_DATAW found;
    wchar_t pattern[MAX_PATH + 1];
    HANDLE hFind;
    int cchFolder;
    int cchStem;
    int latest = 0;
    int n;

    // The names of the file's copies begin with the folder and the file's stem.
    if (!CopyName(pFolder, fh, 1, L"", kept, pWhy))
        return -1;
    cchFolder = (int)wcslen(pFolder->name);
    cchStem = (int)wcslen(kept + cchFolder) - 2;
    memcpy(pattern, pFolder->name, (size_t)cchFolder * sizeof(wchar_t));
    pattern[cchFolder] = L'*';
    pattern[cchFolder + 1] = 0;
    hFind = FindFirstFileW(pattern, &found);
    if (hFind == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND) {
        *pWhy = "what stands at a copy's name cannot be told";
        return -1;
    }
    if (hFind != INVALID_HANDLE_VALUE) {
        do {
            n = CopyNumber(found.cFileName, kept + cchFolder, cchStem);
            if (n > latest)
                latest = n;
        } while (FindNextFileW(hFind, &found));
        n = GetLastError();
        FindClose(hFind);
        if (n != ERROR_NO_MORE_FILES) {
            *pWhy = "what stands at a copy's name cannot be told";
            return -1;
        }
    }
    if (latest > 0 && (!CopyName(pFolder, fh, latest, L".kept", kept, pWhy) ||
                       !CopyName(pFolder, fh, latest, L".undo", undo, pWhy)))
        return -1;
    return latest;
}

// Reads the whole file open as fh, below 2 GiB: 1 into a block for free (*ppData, *pcb); 2 it
// is of 2 GiB or more; -1 (*pWhy).
static int ReadFileBytes(int fh, char** ppData, size_t* pcb, const char** pWhy)
{
    DWORD dwHigh = 0;
    DWORD dwLow;

    *ppData = NULL;
    dwLow = GetFileSize((HANDLE)_get_osfhandle(fh), &dwHigh);
    if (dwLow == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        *pWhy = "the file's size cannot be read";
        return -1;
    }
    if (dwHigh != 0 || dwLow > 0x7FFFFFFEu)
        return 2;
    *ppData = (char*)malloc((size_t)dwLow + 1);
    if (*ppData == NULL) {
        *pWhy = "no memory for the file's bytes";
        return -1;
    }
    if (_lseek(fh, 0, SEEK_SET) != 0 || ReadAll(fh, *ppData, dwLow) != (long)dwLow) {
        free(*ppData);
        *ppData = NULL;
        *pWhy = "the file cannot be read";
        return -1;
    }
    *pcb = dwLow;
    return 1;
}

int KeptBefore(const struct KeptFolder* pFolder, const wchar_t* token, const wchar_t* path,
               struct KeptMerge* pMerge, const char** pWhy)
{
    struct TextPath file = {NULL, path};
    struct TextPath copy = {NULL, pMerge->kept};
    wchar_t undo[MAX_PATH + 1];
    int fh;
    int n;
    int rc;

    pMerge->kept[0] = 0;
    pMerge->undo[0] = 0;
    pMerge->pOld = NULL;
    if (!TokenBytes(token, pMerge->mark)) {
        *pWhy = "the token is malformed";
        return -1;
    }
    fh = TextOpen(&file, _O_RDONLY);
    if (fh == -1)
        return 0;
    n = LatestMerge(pFolder, fh, pMerge->kept, undo, pWhy);
    rc = n < 0 ? -1 : n >= KEPT_MAX ? (*pWhy = "the file was merged too often in this installation", -1)
                                     : ReadFileBytes(fh, &pMerge->pOld, &pMerge->cbOld, pWhy);
    if (rc == 1 && (!CopyName(pFolder, fh, n + 1, L".kept", pMerge->kept, pWhy) ||
                    !CopyName(pFolder, fh, n + 1, L".undo", pMerge->undo, pWhy)))
        rc = -1;
    if (rc == 1 && JournalWrite(fh, &copy, pMerge->mark, pMerge->pOld, pMerge->cbOld, NULL, 0) != 0) {
        *pWhy = "the copy cannot be written";
        rc = -1;
    }
    _close(fh);
    if (rc != 1) {
        KeptForget(pMerge);
        pMerge->kept[0] = 0;
        return rc == 2 ? KEPT_NONE : -1;
    }
    return KEPT_NOW;
}

int KeptAfter(const struct KeptFolder* pFolder, const wchar_t* path, struct KeptMerge* pMerge, const char** pWhy)
{
    struct TextPath file = {NULL, path};
    struct TextPath copy = {NULL, pMerge->undo};
    char* pNew;
    size_t cbNew = 0;
    int fh;
    int rc;

    (void)pFolder;
    fh = TextOpen(&file, _O_RDONLY);
    if (fh == -1) {
        *pWhy = "the merged file cannot be opened";
        return -1;
    }
    rc = ReadFileBytes(fh, &pNew, &cbNew, pWhy);
    if (rc == 2) {
        *pWhy = "the merged file is of 2 GiB or more";
        rc = -1;
    }
    if (rc == 1) {
        if (JournalWrite(fh, &copy, pMerge->mark, pMerge->pOld, pMerge->cbOld, pNew, cbNew) != 0) {
            *pWhy = "the copy with the merged text cannot be written";
            rc = -1;
        } else {
            // The copy from before the merge has done its part: the new one says more.
            struct TextPath before = {NULL, pMerge->kept};
            JournalRemove(&before);
        }
        free(pNew);
    }
    _close(fh);
    return rc;
}

void KeptForget(struct KeptMerge* pMerge)
{
    free(pMerge->pOld);
    pMerge->pOld = NULL;
}

// What a judge of the journal gave, for the log.
static const char* Verdict(int rc)
{
    switch (rc) {
    case JOURNAL_STALE:
        return "the file changed since the merge (the copy moved aside as .stale)";
    case JOURNAL_FOREIGN:
        return "the copy is not this installation's (not this format, token or owner, or not a plain file)";
    case JOURNAL_BUSY:
        return "the copy cannot be read now";
    case -2:
        return "no memory for the copy";
    default:
        return "the old bytes cannot be written into the file";
    }
}

int KeptPutBack(const struct KeptFolder* pFolder, const wchar_t* token, const wchar_t* path, wchar_t* kept,
                int cchKept, const char** pWhy)
{
    struct TextPath file = {NULL, path};
    wchar_t names[2][MAX_PATH + 1];
    struct TextPath copies[2] = {{NULL, names[0]}, {NULL, names[1]}};
    unsigned char mark[TOKEN_BYTES];
    int fh;
    int n;
    int iUndo;
    int rc;

    kept[0] = 0;
    if (!TokenBytes(token, mark)) {
        *pWhy = "the token is malformed";
        return -1;
    }
    fh = TextOpen(&file, _O_RDWR);
    if (fh == -1) {
        *pWhy = "the file cannot be opened for writing";
        return -1;
    }
    n = LatestMerge(pFolder, fh, names[0], names[1], pWhy);
    if (n <= 0) {
        _close(fh);
        return n;
    }
    // The copy with the merged text tells the file as the merge left it; without it (the
    // merge did not rewrite the file, or was stopped) only the old text can be told.
    iUndo = GetFileAttributesW(names[1]) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
    for (rc = 0; rc + 1 < cchKept && names[iUndo][rc] != 0; ++rc)
        kept[rc] = names[iUndo][rc];
    kept[rc] = 0;
    rc = JournalRecover(fh, &copies[iUndo], mark, JOURNAL_UNDO, 0);
    if (rc == JOURNAL_APPLIED || rc == JOURNAL_DONE) {
        // The merge's other copy has done its part.
        if (iUndo && GetFileAttributesW(names[0]) != INVALID_FILE_ATTRIBUTES)
            JournalRecover(fh, &copies[0], mark, JOURNAL_DISCARD, 0);
        rc = rc == JOURNAL_APPLIED ? 1 : 2;
    } else if (rc == JOURNAL_NONE) {
        rc = 0;
    } else {
        *pWhy = Verdict(rc);
        rc = -1;
    }
    _close(fh);
    return rc;
}

int KeptDrop(const struct KeptFolder* pFolder, const wchar_t* token, const wchar_t* path, const char** pWhy)
{
    struct TextPath file = {NULL, path};
    wchar_t names[2][MAX_PATH + 1];
    struct TextPath copies[2] = {{NULL, names[0]}, {NULL, names[1]}};
    unsigned char mark[TOKEN_BYTES];
    int cDropped = 0;
    int fh;
    int n;
    int i;
    int rc;

    if (!TokenBytes(token, mark)) {
        *pWhy = "the token is malformed";
        return -1;
    }
    fh = TextOpen(&file, _O_RDWR);
    if (fh == -1) {
        *pWhy = "the file cannot be opened to find its copies";
        return -1;
    }
    while ((n = LatestMerge(pFolder, fh, names[0], names[1], pWhy)) > 0) {
        for (i = 0; i < 2; ++i) {
            if (GetFileAttributesW(names[i]) == INVALID_FILE_ATTRIBUTES)
                continue;
            rc = JournalRecover(fh, &copies[i], mark, JOURNAL_DISCARD, 0);
            if (rc != JOURNAL_DONE && rc != JOURNAL_NONE) {
                *pWhy = Verdict(rc);
                _close(fh);
                return -1;
            }
            ++cDropped;
        }
    }
    _close(fh);
    return n < 0 ? -1 : cDropped;
}
