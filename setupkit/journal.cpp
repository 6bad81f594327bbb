// Journals of a file's old bytes (see journal.h for the format and the states it tells).
#include "platform.h"
#include "scan.h"
#include "textfile.h"
#include "journal.h"

#define JOURNAL_HEADER 72
#define JOURNAL_BLOCK 4096
// The old bytes go back in pieces that a block holds whole (WriteAllFromEnd).
static_assert(JOURNAL_BLOCK % TEXT_BACK_PIECE == 0, "a piece written back spans one block");
// A new text of this size or less is held whole, so that its state is told byte by byte.
#define JOURNAL_HOLD_NEW 65536
#define JOURNAL_NO_REWRITE 0xFFFFFFFFFFFFFFFFull
#define JOURNAL_POLL 50

// What Judge found, before it acts; or that it must try again.
#define JUDGE_AGAIN 100
#define JUDGE_STATE 101

// ---- numbers and sums -----------------------------------------------------------------

static void PutNumber(unsigned char* p, unsigned long long u, int cb)
{
    for (int i = 0; i < cb; ++i)
        p[i] = (unsigned char)(u >> (8 * i));
}

static unsigned long long GetNumber(const unsigned char* p, int cb)
{
    unsigned long long u = 0;

    for (int i = cb - 1; i >= 0; --i)
        u = u << 8 | p[i];
    return u;
}

// The checksum of the cb bytes at p, its two sums into pOut (8 bytes), in the scan form iMode
// (ScanSumWords, scan.h). The form is taken once for a journal: asking the system for it costs
// more than the sums of a block.
static void PutSums(int iMode, unsigned char* pOut, const char* p, size_t cb)
{
    unsigned int aSums[2] = {1, 0};

    ScanSumWords(iMode, aSums, p, cb);
    PutNumber(pOut, aSums[0], 4);
    PutNumber(pOut + 4, aSums[1], 4);
}

// ---- the system's calls that older systems lack ---------------------------------------

typedef DWORD(WINAPI* GetSecurityInfoCall)(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL*, PACL*,
                                           PSECURITY_DESCRIPTOR*);
typedef BOOL(WINAPI* OpenProcessTokenCall)(HANDLE, DWORD, HANDLE*);
typedef BOOL(WINAPI* GetTokenInformationCall)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, LPDWORD);
typedef DWORD(WINAPI* FinalNameCallA)(HANDLE, LPSTR, DWORD, DWORD);
typedef DWORD(WINAPI* FinalNameCallW)(HANDLE, LPWSTR, DWORD, DWORD);
typedef DWORD(WINAPI* LongNameCallA)(LPCSTR, LPSTR, DWORD);
typedef DWORD(WINAPI* LongNameCallW)(LPCWSTR, LPWSTR, DWORD);

// The call of that name in a module that the library imports from; null where the system
// lacks it (the 95 family has no security calls, XP no GetFinalPathNameByHandle).
static FARPROC LookUp(const char* pszModule, const char* pszName)
{
    HMODULE hModule = GetModuleHandleA(pszModule);

    return hModule != NULL ? GetProcAddress(hModule, pszName) : NULL;
}

// ---- the file's identity, its security, the calling user ------------------------------

struct FileId {
    DWORD dwAttributes;
    DWORD dwSerial;
    DWORD nLinks;
    unsigned long long ullIndex;
    unsigned long long cbSize;
};

static int Identify(HANDLE h, struct FileId* pId)
{
    BY_HANDLE_FILE_INFORMATION info;

    if (!GetFileInformationByHandle(h, &info))
        return -1;
    pId->dwAttributes = info.dwFileAttributes;
    pId->dwSerial = info.dwVolumeSerialNumber;
    pId->nLinks = info.nNumberOfLinks;
    pId->ullIndex = (unsigned long long)info.nFileIndexHigh << 32 | info.nFileIndexLow;
    pId->cbSize = (unsigned long long)info.nFileSizeHigh << 32 | info.nFileSizeLow;
    return 0;
}

// The parts si of the security of the file open as h, in a block for LocalFree at *ppSd, its
// owner at *ppOwner (when asked for). 1; 0 the system keeps no security (the call is missing
// or not carried out, as on the 95 family): *ppSd null; -1 it cannot be read.
static int SecurityOf(HANDLE h, SECURITY_INFORMATION si, PSID* ppOwner, PSECURITY_DESCRIPTOR* ppSd)
{
    GetSecurityInfoCall pfnGet = (GetSecurityInfoCall)(void*)LookUp("advapi32.dll", "GetSecurityInfo");
    PSID pOwner = NULL;
    PACL pDacl = NULL;
    DWORD dwError;

    *ppSd = NULL;
    if (ppOwner != NULL)
        *ppOwner = NULL;
    if (pfnGet == NULL)
        return 0;
    dwError = pfnGet(h, SE_FILE_OBJECT, si, (si & OWNER_SECURITY_INFORMATION) ? &pOwner : NULL, NULL,
                     (si & DACL_SECURITY_INFORMATION) ? &pDacl : NULL, NULL, ppSd);
    if (dwError == ERROR_CALL_NOT_IMPLEMENTED) {
        *ppSd = NULL;
        return 0;
    }
    if (dwError != ERROR_SUCCESS) {
        *ppSd = NULL;
        return -1;
    }
    if (ppOwner != NULL)
        *ppOwner = pOwner;
    return 1;
}

// 1 when the two SIDs are the same (their bytes: revision, count, authority, sub-authorities).
static int SameSid(const void* p1, const void* p2)
{
    const unsigned char* b1 = (const unsigned char*)p1;
    const unsigned char* b2 = (const unsigned char*)p2;

    if (p1 == NULL || p2 == NULL || b1[1] != b2[1])
        return 0;
    return memcmp(b1, b2, 8 + 4 * (size_t)b1[1]) == 0;
}

// SYSTEM (S-1-5-18) and the local administrators (S-1-5-32-544).
static const unsigned char s_abSystem[12] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
static const unsigned char s_abAdmins[16] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0};

// 1 when pOwner is the user that the calling process runs as; 0 when not, or when that
// cannot be told.
static int IsCallingUser(PSID pOwner)
{
    OpenProcessTokenCall pfnOpen = (OpenProcessTokenCall)(void*)LookUp("advapi32.dll", "OpenProcessToken");
    GetTokenInformationCall pfnInfo = (GetTokenInformationCall)(void*)LookUp("advapi32.dll", "GetTokenInformation");
    DWORD adwUser[64];   // a TOKEN_USER and its SID, aligned
    DWORD cb = 0;
    HANDLE hToken;
    int bSame;

    if (pfnOpen == NULL || pfnInfo == NULL || !pfnOpen(GetCurrentProcess(), TOKEN_QUERY, &hToken))
        return 0;
    bSame = pfnInfo(hToken, TokenUser, adwUser, sizeof adwUser, &cb) &&
            SameSid(((TOKEN_USER*)adwUser)->User.Sid, pOwner);
    CloseHandle(hToken);
    return bSame;
}

// Whether the journal open as hJournal is owned by someone whose journal the file open as
// hFile may take: the calling user, the file's owner, the administrators or SYSTEM. 1 yes
// (also on a system without security, or on a volume that keeps no owner); 0 no; -1 it
// cannot be told now.
static int OwnerTrusted(HANDLE hJournal, HANDLE hFile)
{
    PSECURITY_DESCRIPTOR pSdJournal;
    PSECURITY_DESCRIPTOR pSdFile;
    PSID pOwner;
    PSID pFileOwner;
    int rc = SecurityOf(hJournal, OWNER_SECURITY_INFORMATION, &pOwner, &pSdJournal);

    if (rc <= 0)
        return rc == 0 ? 1 : -1;
    if (pOwner == NULL) {
        LocalFree(pSdJournal);
        return 1;
    }
    rc = SameSid(pOwner, s_abSystem) || SameSid(pOwner, s_abAdmins) || IsCallingUser(pOwner);
    if (!rc) {
        int rcFile = SecurityOf(hFile, OWNER_SECURITY_INFORMATION, &pFileOwner, &pSdFile);
        if (rcFile < 0)
            rc = -1;
        else if (rcFile > 0) {
            rc = SameSid(pOwner, pFileOwner);
            LocalFree(pSdFile);
        }
    }
    LocalFree(pSdJournal);
    return rc;
}

// ---- names --------------------------------------------------------------------------------

// The name that a name call wrote, cch characters in a buffer of cchRoom, without the prefix
// "\\?\" of a name beyond the system's old limit (or "\\?\UNC\" of a share's, for which "\\"
// stands): the offset of the name's start; -1 when the call failed or the name did not fit.
template <typename Char> static int NameStart(Char* pName, DWORD cch, DWORD cchRoom)
{
    if (cch == 0 || cch >= cchRoom)
        return -1;
    if (cch >= 4 && pName[0] == '\\' && pName[1] == '\\' && pName[2] == '?' && pName[3] == '\\') {
        if (cch >= 8 && pName[4] == 'U' && pName[5] == 'N' && pName[6] == 'C' && pName[7] == '\\') {
            pName[6] = '\\';
            return 6;
        }
        return 4;
    }
    return 0;
}

int JournalPathOf(int fh, const struct TextPath* pFile, struct TextPath* pJournal)
{
    const char szSuffix[] = ".skj";
    const size_t cchSuffix = sizeof szSuffix;   // the NUL with it
    const size_t cchPathMax = 260;              // MAX_PATH, the NUL included
    const DWORD cchRoom = 1024;
    HANDLE h = (HANDLE)_get_osfhandle(fh);
    size_t cch;
    int iStart = -1;

    pJournal->pszName = NULL;
    pJournal->pwszName = NULL;
    if (pFile->pszName != NULL) {
        char szLong[1024];
        FinalNameCallA pfnFinal = (FinalNameCallA)(void*)LookUp("kernel32.dll", "GetFinalPathNameByHandleA");
        LongNameCallA pfnLong = (LongNameCallA)(void*)LookUp("kernel32.dll", "GetLongPathNameA");
        const char* pszName = pFile->pszName;
        char* psz;
        if (pfnFinal != NULL)
            iStart = NameStart(szLong, pfnFinal(h, szLong, cchRoom, 0), cchRoom);
        if (iStart < 0 && pfnLong != NULL)
            iStart = NameStart(szLong, pfnLong(pFile->pszName, szLong, cchRoom), cchRoom);
        // A name that the code page cannot spell ('?' stands for what it lacks) is no name.
        if (iStart >= 0 && strchr(szLong + iStart, '?') == NULL)
            pszName = szLong + iStart;
        cch = strlen(pszName);
        if (cch + cchSuffix > cchPathMax)
            return 0;   // a name that the system's calls do not all take: no journal
        psz = (char*)malloc(cch + cchSuffix);
        if (psz == NULL)
            return -1;
        memcpy(psz, pszName, cch);
        memcpy(psz + cch, szSuffix, cchSuffix);
        pJournal->pszName = psz;
    } else {
        wchar_t wszLong[1024];
        FinalNameCallW pfnFinal = (FinalNameCallW)(void*)LookUp("kernel32.dll", "GetFinalPathNameByHandleW");
        LongNameCallW pfnLong = (LongNameCallW)(void*)LookUp("kernel32.dll", "GetLongPathNameW");
        const wchar_t* pwszName = pFile->pwszName;
        wchar_t* pwsz;
        if (pfnFinal != NULL)
            iStart = NameStart(wszLong, pfnFinal(h, wszLong, cchRoom, 0), cchRoom);
        if (iStart < 0 && pfnLong != NULL)
            iStart = NameStart(wszLong, pfnLong(pFile->pwszName, wszLong, cchRoom), cchRoom);
        if (iStart >= 0)
            pwszName = wszLong + iStart;
        cch = wcslen(pwszName);
        if (cch + cchSuffix > cchPathMax)
            return 0;
        pwsz = (wchar_t*)malloc((cch + cchSuffix) * sizeof(wchar_t));
        if (pwsz == NULL)
            return -1;
        memcpy(pwsz, pwszName, cch * sizeof(wchar_t));
        for (size_t i = 0; i < cchSuffix; ++i)
            pwsz[cch + i] = (wchar_t)szSuffix[i];
        pJournal->pwszName = pwsz;
    }
    return 0;
}

void JournalPathFree(struct TextPath* pJournal)
{
    free((void*)pJournal->pszName);
    free((void*)pJournal->pwszName);
    pJournal->pszName = NULL;
    pJournal->pwszName = NULL;
}

// The journal's name with a suffix appended (".stale" and a digit 2 to 9, or none), in a
// block for free; null when there is no memory.
static struct TextPath AsideName(const struct TextPath* pJournal, int iNumber)
{
    const char* pszSuffix = ".stale";
    struct TextPath aside = {NULL, NULL};
    size_t cch = pJournal->pszName != NULL ? strlen(pJournal->pszName) : wcslen(pJournal->pwszName);
    size_t cchAll = cch + 6 + (iNumber > 1 ? 1 : 0);

    if (pJournal->pszName != NULL) {
        char* psz = (char*)malloc(cchAll + 1);
        if (psz == NULL)
            return aside;
        memcpy(psz, pJournal->pszName, cch);
        memcpy(psz + cch, pszSuffix, 6);
        if (iNumber > 1)
            psz[cch + 6] = (char)('0' + iNumber);
        psz[cchAll] = '\0';
        aside.pszName = psz;
    } else {
        wchar_t* pwsz = (wchar_t*)malloc((cchAll + 1) * sizeof(wchar_t));
        if (pwsz == NULL)
            return aside;
        memcpy(pwsz, pJournal->pwszName, cch * sizeof(wchar_t));
        for (size_t i = 0; i < 6; ++i)
            pwsz[cch + i] = (wchar_t)pszSuffix[i];
        if (iNumber > 1)
            pwsz[cch + 6] = (wchar_t)('0' + iNumber);
        pwsz[cchAll] = 0;
        aside.pwszName = pwsz;
    }
    return aside;
}

// Moves the journal aside to the first of its ".stale" names that is free: 0, or -1.
static int MoveAside(const struct TextPath* pJournal)
{
    for (int i = 1; i <= 9; ++i) {
        struct TextPath aside = AsideName(pJournal, i);
        int bMoved;
        if (aside.pszName == NULL && aside.pwszName == NULL)
            return -1;
        bMoved = aside.pszName != NULL ? MoveFileA(pJournal->pszName, aside.pszName)
                                       : MoveFileW(pJournal->pwszName, aside.pwszName);
        JournalPathFree(&aside);
        if (bMoved)
            return 0;
        if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS)
            return -1;
    }
    return -1;
}

// The last part of a name (after its last backslash or slash).
template <typename Char> static const Char* LastPart(const Char* pName)
{
    const Char* pLast = pName;

    for (; *pName != 0; ++pName)
        if (*pName == '\\' || *pName == '/')
            pLast = pName + 1;
    return pLast;
}

// 1 when the two names are the same, letters A to Z taken as a to z.
template <typename Char> static int SameName(const Char* p1, const Char* p2)
{
    for (;; ++p1, ++p2) {
        Char c1 = *p1 >= 'A' && *p1 <= 'Z' ? (Char)(*p1 + 32) : *p1;
        Char c2 = *p2 >= 'A' && *p2 <= 'Z' ? (Char)(*p2 + 32) : *p2;
        if (c1 != c2)
            return 0;
        if (c1 == 0)
            return 1;
    }
}

// Whether what the handle h opened at the journal's name is the journal's own name, not
// what a link there leads to: a system that follows a link although it was asked to open
// the link itself keeps the name of the link's target for the handle. 1 yes, or where the
// system cannot tell; 0 no.
static int OpenedByItsName(HANDLE h, const struct TextPath* pJournal)
{
    const DWORD cchRoom = 1024;
    int iStart;

    if (pJournal->pszName != NULL) {
        char szName[1024];
        FinalNameCallA pfnFinal = (FinalNameCallA)(void*)LookUp("kernel32.dll", "GetFinalPathNameByHandleA");
        if (pfnFinal == NULL || (iStart = NameStart(szName, pfnFinal(h, szName, cchRoom, 0), cchRoom)) < 0)
            return 1;
        return SameName(LastPart(szName + iStart), LastPart(pJournal->pszName));
    } else {
        wchar_t wszName[1024];
        FinalNameCallW pfnFinal = (FinalNameCallW)(void*)LookUp("kernel32.dll", "GetFinalPathNameByHandleW");
        if (pfnFinal == NULL || (iStart = NameStart(wszName, pfnFinal(h, wszName, cchRoom, 0), cchRoom)) < 0)
            return 1;
        return SameName(LastPart(wszName + iStart), LastPart(pJournal->pwszName));
    }
}

static HANDLE OpenByName(const struct TextPath* pPath, DWORD dwAccess, DWORD dwShare, LPSECURITY_ATTRIBUTES pSa,
                         DWORD dwDisposition, DWORD dwFlags)
{
    if (pPath->pszName != NULL)
        return CreateFileA(pPath->pszName, dwAccess, dwShare, pSa, dwDisposition, dwFlags, NULL);
    return CreateFileW(pPath->pwszName, dwAccess, dwShare, pSa, dwDisposition, dwFlags, NULL);
}

// ---- writing ------------------------------------------------------------------------------

// The header for the file identified by pId, of cbOld bytes, to be rewritten with cbNew.
static void PutHeader(unsigned char* pHeader, const unsigned char* pMark, const struct FileId* pId,
                      unsigned long long cbOld, unsigned long long cbNew, unsigned long long cbHeldFrom)
{
    memcpy(pHeader, "SKJOURN2", 8);
    if (pMark != NULL)
        memcpy(pHeader + 8, pMark, JOURNAL_MARK);
    else
        memset(pHeader + 8, 0, JOURNAL_MARK);
    PutNumber(pHeader + 24, pId->dwSerial, 4);
    PutNumber(pHeader + 28, JOURNAL_BLOCK, 4);
    PutNumber(pHeader + 32, pId->ullIndex, 8);
    PutNumber(pHeader + 40, cbOld, 8);
    PutNumber(pHeader + 48, cbNew, 8);
    PutNumber(pHeader + 56, cbHeldFrom, 8);
    PutSums(SCAN_PORTABLE, pHeader + 64, (const char*)pHeader, 64);
}

// The new journal, made with the security of the file open as hFile: its owner and DACL,
// or its DACL alone where the caller may not give the file's owner. The handle, or
// INVALID_HANDLE_VALUE with the system's error.
static HANDLE CreateJournal(const struct TextPath* pJournal, HANDLE hFile)
{
    const DWORD dwAccess = GENERIC_READ | GENERIC_WRITE;
    SECURITY_ATTRIBUTES sa;
    PSECURITY_DESCRIPTOR pSd;
    HANDLE h;
    int rc = SecurityOf(hFile, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, NULL, &pSd);

    if (rc < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (rc == 0)   // no security: a new file as any other
        return OpenByName(pJournal, dwAccess, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = pSd;
    sa.bInheritHandle = FALSE;
    h = OpenByName(pJournal, dwAccess, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    LocalFree(pSd);
    if (h != INVALID_HANDLE_VALUE || (GetLastError() != ERROR_INVALID_OWNER && GetLastError() != ERROR_PRIVILEGE_NOT_HELD))
        return h;
    if (SecurityOf(hFile, DACL_SECURITY_INFORMATION, NULL, &pSd) <= 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    sa.lpSecurityDescriptor = pSd;
    h = OpenByName(pJournal, dwAccess, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    LocalFree(pSd);
    return h;
}

// The next cb bytes of a new text held whole in memory.
static const char* NextOfWhole(void* pContext, size_t cb)
{
    const char** ppAt = (const char**)pContext;
    const char* p = *ppAt;

    *ppAt += cb;
    return p;
}

int JournalWrite(int fh, const struct TextPath* pJournal, const unsigned char* pMark, const char* pOld, size_t cbOld,
                 const char* pNew, size_t cbNew)
{
    const char* pAt = pNew;
    struct JournalText text = {cbNew, NextOfWhole, &pAt};

    return JournalWriteFrom(fh, pJournal, pMark, pOld, cbOld, pNew != NULL ? &text : NULL);
}

int JournalWriteFrom(int fh, const struct TextPath* pJournal, const unsigned char* pMark, const char* pOld,
                     size_t cbOld, const struct JournalText* pNew)
{
    unsigned char aHeader[JOURNAL_HEADER];
    unsigned int aSums[2] = {1, 0};
    HANDLE hFile = (HANDLE)_get_osfhandle(fh);
    const int iMode = ScanMode();
    struct FileId id;
    const size_t cbNew = pNew != NULL ? pNew->cb : 0;
    // The new text's bytes held: all of a small one, else its part beyond the old size.
    size_t cbFrom = pNew == NULL || cbNew <= JOURNAL_HOLD_NEW ? 0 : cbNew > cbOld ? cbOld : cbNew;
    size_t cbTail = pNew != NULL ? cbNew - cbFrom : 0;
    size_t cBlocks = pNew != NULL ? (cbNew + JOURNAL_BLOCK - 1) / JOURNAL_BLOCK : 0;
    size_t cbRest = cbTail + cBlocks * 8 + 8;
    unsigned char* pRest;   // what follows the old bytes: the new bytes held, the sums, the checksum
    unsigned char* pBlockSums;
    HANDLE h;
    int fhJournal;
    int bWritten;

    if ((pJournal->pszName == NULL && pJournal->pwszName == NULL) || Identify(hFile, &id) != 0)
        return -1;
    pRest = (unsigned char*)malloc(cbRest);
    if (pRest == NULL)
        return -1;
    pBlockSums = pRest + cbTail;
    // The new text from its start, a piece of whole blocks at a time: each block's sums, and
    // the bytes held.
    for (size_t cbAt = 0; cbAt < cbNew;) {
        size_t cbPiece = cbNew - cbAt < JOURNAL_PIECE ? cbNew - cbAt : JOURNAL_PIECE;
        const char* pPiece = pNew->pfnNext(pNew->pContext, cbPiece);
        if (pPiece == NULL) {
            free(pRest);
            return -1;
        }
        for (size_t k = 0; k < cbPiece; k += JOURNAL_BLOCK)
            PutSums(iMode, pBlockSums + 8 * ((cbAt + k) / JOURNAL_BLOCK), pPiece + k,
                    cbPiece - k < JOURNAL_BLOCK ? cbPiece - k : JOURNAL_BLOCK);
        if (cbAt + cbPiece > cbFrom) {
            size_t cbSkip = cbFrom > cbAt ? cbFrom - cbAt : 0;
            memcpy(pRest + (cbAt + cbSkip - cbFrom), pPiece + cbSkip, cbPiece - cbSkip);
        }
        cbAt += cbPiece;
    }
    PutHeader(aHeader, pMark, &id, cbOld, pNew != NULL ? cbNew : JOURNAL_NO_REWRITE, cbFrom);
    ScanSumWords(iMode, aSums, (const char*)aHeader, sizeof aHeader);
    ScanSumWords(iMode, aSums, pOld, cbOld);
    ScanSumWords(iMode, aSums, (const char*)pRest, cbTail);
    ScanSumWords(iMode, aSums, (const char*)pBlockSums, cBlocks * 8);
    PutNumber(pRest + cbRest - 8, aSums[0], 4);
    PutNumber(pRest + cbRest - 4, aSums[1], 4);

    h = CreateJournal(pJournal, hFile);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD dwError = GetLastError();
        free(pRest);
        return dwError == ERROR_FILE_EXISTS || dwError == ERROR_ALREADY_EXISTS ? -3 : -1;
    }
    fhJournal = _open_osfhandle((intptr_t)h, _O_BINARY);
    if (fhJournal == -1) {
        CloseHandle(h);
        TextRemove(pJournal);
        free(pRest);
        return -1;
    }
    bWritten = WriteAll(fhJournal, (const char*)aHeader, sizeof aHeader) == 0 && WriteAll(fhJournal, pOld, cbOld) == 0 &&
               WriteAll(fhJournal, (const char*)pRest, cbRest) == 0 && _commit(fhJournal) == 0;
    free(pRest);
    if (_close(fhJournal) != 0)
        bWritten = 0;
    if (!bWritten) {
        TextRemove(pJournal);
        return -1;
    }
    return 0;
}

int JournalRemove(const struct TextPath* pJournal)
{
    return TextRemove(pJournal);
}

// ---- judging --------------------------------------------------------------------------

// A complete journal's parts, in the block it was read into.
struct Parsed {
    int iMode;                      // the scan form of the sums (scan.h)
    size_t cbOld;
    unsigned long long cbNew;       // JOURNAL_NO_REWRITE: none named
    size_t cbFrom;                  // where the new text's bytes held begin
    const char* pOld;
    const char* pHeld;              // the new text's bytes from cbFrom on
    const unsigned char* pSums;     // the new text's block sums
};

// The states of the file against the journal.
#define STATE_OLD 1
#define STATE_NEW 2
#define STATE_TORN 3
#define STATE_OTHER 4

// Whether the new text's byte at p is held; the byte.
static int NewHeld(const struct Parsed* pJ, size_t p)
{
    return p >= pJ->cbFrom && p < pJ->cbNew;
}

static char NewByte(const struct Parsed* pJ, size_t p)
{
    return pJ->pHeld[p - pJ->cbFrom];
}

// 1 when the file's bytes [at, end) are as the old text leaves them: below the old size its
// bytes; beyond it, the room taken for a longer new text, filled from its start with the
// new text's bytes and zeros after them.
static int RangeIsOld(const char* pFile, size_t at, size_t end, const struct Parsed* pJ)
{
    size_t p = at;

    if (at < pJ->cbOld) {
        size_t e = end < pJ->cbOld ? end : pJ->cbOld;
        if (memcmp(pFile + at, pJ->pOld + at, e - at) != 0)
            return 0;
        p = e;
    }
    while (p < end && NewHeld(pJ, p) && pFile[p] == NewByte(pJ, p))
        ++p;
    for (; p < end; ++p)
        if (pFile[p] != 0)
            return 0;
    return 1;
}

// 1 when the file's bytes [at, end) beyond the new text's end are the old text's or zeros
// (the room taken back for the old text before its bytes are written).
static int RestIsOldOrZeros(const char* pFile, size_t at, size_t end, const struct Parsed* pJ)
{
    int bOld = 1;
    int bZero = 1;

    for (size_t p = at; p < end; ++p) {
        bOld = bOld && p < pJ->cbOld && pFile[p] == pJ->pOld[p];
        bZero = bZero && pFile[p] == 0;
    }
    return bOld || bZero;
}

// 1 when the block [at, end) of the file (of cbFile bytes) is the new text's: byte by byte
// where they are held, else by the sum of its block; beyond the new text's end, see
// RestIsOldOrZeros.
static int BlockIsNew(const char* pFile, size_t cbFile, size_t at, size_t end, const struct Parsed* pJ)
{
    size_t cbNew = (size_t)pJ->cbNew;
    size_t e = at + JOURNAL_BLOCK < cbNew ? at + JOURNAL_BLOCK : cbNew;

    if (at < cbNew) {
        if (cbFile < e)
            return 0;
        if (at >= pJ->cbFrom) {
            if (memcmp(pFile + at, pJ->pHeld + (at - pJ->cbFrom), e - at) != 0)
                return 0;
        } else {
            unsigned char aSums[8];
            PutSums(pJ->iMode, aSums, pFile + at, e - at);
            if (memcmp(aSums, pJ->pSums + 8 * (at / JOURNAL_BLOCK), 8) != 0)
                return 0;
        }
    } else {
        e = at;
    }
    return RestIsOldOrZeros(pFile, e, end, pJ);
}

// A block that is neither the old text's nor the new one's, where the new text's bytes are
// held: 1 when it is one that writes cut short leave, byte by byte the old text's, then the
// new text's, then the old text's again (each part possibly empty): the rewrite's cut (the
// new text's start over the old text), an undo's cut (the old text's start over the new
// text), or an undo's cut over the rewrite's.
static int BlockIsCut(const char* pFile, size_t at, size_t end, const struct Parsed* pJ)
{
    size_t cbNew = (size_t)pJ->cbNew;
    size_t p = at;

    while (p < end && p < pJ->cbOld && pFile[p] == pJ->pOld[p])
        ++p;
    while (p < end && p < cbNew && pFile[p] == NewByte(pJ, p))
        ++p;
    return RangeIsOld(pFile, p, end, pJ) || (p >= cbNew && RestIsOldOrZeros(pFile, p, end, pJ));
}

// The order of the blocks: a write from the start leaves the blocks of its text before the
// ones it has not reached, and one block between that it cut. The rewrite writes the new
// text over the old, an undo the old over what is there: the old text's blocks, the new
// text's, the old text's again, each run possibly empty, and a cut block between two runs.
// Blocks as the runs go by (each a set of the runs that it can be in).
#define RUN_FIRST_OLD 1
#define RUN_NEW 2
#define RUN_LAST_OLD 4

// What state the file's cbFile bytes at pFile are in against the journal's rewrite.
static int FileState(const char* pFile, size_t cbFile, const struct Parsed* pJ)
{
    int bOld = cbFile == pJ->cbOld;
    int bNew = pJ->cbNew != JOURNAL_NO_REWRITE && cbFile == pJ->cbNew;
    int iRuns = RUN_FIRST_OLD;

    if (pJ->cbNew == JOURNAL_NO_REWRITE)
        return bOld && memcmp(pFile, pJ->pOld, cbFile) == 0 ? STATE_OLD : STATE_OTHER;
    if (!bOld && !bNew)
        return STATE_OTHER;
    for (size_t at = 0; at < cbFile; at += JOURNAL_BLOCK) {
        size_t end = cbFile - at < JOURNAL_BLOCK ? cbFile : at + JOURNAL_BLOCK;
        int bBlockOld = RangeIsOld(pFile, at, end, pJ);
        int bBlockNew = BlockIsNew(pFile, cbFile, at, end, pJ);
        int bCut = !bBlockOld && !bBlockNew;
        int iNext = 0;
        bOld = bOld && bBlockOld;
        bNew = bNew && bBlockNew;
        // Where the new bytes are held, a cut block is told exactly; elsewhere by its place.
        if (bCut && NewHeld(pJ, at) && !BlockIsCut(pFile, at, end, pJ))
            return STATE_OTHER;
        if (iRuns & RUN_FIRST_OLD)
            iNext |= bBlockOld ? RUN_FIRST_OLD : RUN_NEW;
        if (iRuns & RUN_NEW)
            iNext |= bBlockNew ? RUN_NEW : RUN_LAST_OLD;
        if ((iRuns & RUN_LAST_OLD) && bBlockOld)
            iNext |= RUN_LAST_OLD;
        iRuns = iNext;
        if (iRuns == 0)
            return STATE_OTHER;
    }
    if (bOld && cbFile == pJ->cbOld)
        return STATE_OLD;
    if (bNew)
        return STATE_NEW;
    return STATE_TORN;
}

// Reads the whole file open as fh from its start, when it is of cb bytes, into a block for
// free at *pp. 0; -1 a read failed; -2 no memory.
static int ReadWhole(int fh, size_t cb, char** pp)
{
    *pp = (char*)malloc(cb + 1);
    if (*pp == NULL)
        return -2;
    if (_lseek(fh, 0, SEEK_SET) != 0 || ReadAll(fh, *pp, cb) != (long)cb) {
        free(*pp);
        *pp = NULL;
        return -1;
    }
    return 0;
}

// Puts the old bytes back into the file open as fh, of cbFile bytes: the room for them taken
// first (a file cut shorter gets its length back before a byte is written), then the bytes
// from the end to the start, the file cut to their length, flushed; so that a stop at any
// point leaves the file in a state that the journal tells (the new text over the old).
// 0, or -1.
static int PutBack(int fh, size_t cbFile, const struct Parsed* pJ)
{
    long cbOld = (long)pJ->cbOld;

    if (cbFile < (size_t)cbOld && _chsize(fh, cbOld) != 0)
        return -1;
    if (WriteAllFromEnd(fh, pJ->pOld, (size_t)cbOld) != 0)
        return -1;
    if (cbFile > (size_t)cbOld && _chsize(fh, cbOld) != 0)
        return -1;
    return _commit(fh) == 0 ? 0 : -1;
}

// Whether the cbJournal bytes of a journal cut short, at pJournal, are the start of a journal
// that this call would write for the file (identified by pId, of cbFile bytes) as it is: its
// header, and as many of the old bytes as it holds. 1 yes; 0 no, but its mark is this
// library's; -1 not even that.
static int CutShortFits(const unsigned char* pJournal, size_t cbJournal, const unsigned char* pMark,
                        const struct FileId* pId, const char* pFile, size_t cbFile)
{
    unsigned char aHeader[JOURNAL_HEADER];
    size_t cbHeader = cbJournal < 48 ? cbJournal : 48;   // the new size and the sums: unknown

    PutHeader(aHeader, pMark, pId, cbFile, 0, 0);
    if (memcmp(pJournal, aHeader, cbJournal < 8 ? cbJournal : 8) != 0)
        return -1;
    if (memcmp(pJournal, aHeader, cbHeader) != 0)
        return 0;
    if (cbJournal <= JOURNAL_HEADER)
        return 1;
    if (GetNumber(pJournal + 40, 8) != cbFile)
        return 0;
    {
        unsigned char aSums[8];
        PutSums(SCAN_PORTABLE, aSums, (const char*)pJournal, 64);
        if (memcmp(aSums, pJournal + 64, 8) != 0)
            return 0;
    }
    size_t cbHeld = cbJournal - JOURNAL_HEADER < cbFile ? cbJournal - JOURNAL_HEADER : cbFile;
    return memcmp(pJournal + JOURNAL_HEADER, pFile, cbHeld) == 0;
}

// One look at the journal: what was found, a JOURNAL_ result, or JUDGE_STATE with the
// file's state (STATE_) in *piState, the journal read into *ppJournal and parsed into *pJ,
// the file into *ppFile; or JUDGE_AGAIN when it cannot be told now; -2 no memory.
static int Look(int fh, const struct TextPath* pJournal, const unsigned char* pMark, struct Parsed* pJ,
                char** ppJournal, char** ppFile, size_t* pcbFile, int* piState)
{
    HANDLE hFile = (HANDLE)_get_osfhandle(fh);
    struct FileId idJournal;
    struct FileId idFile;
    unsigned char* pj;
    size_t cbJournal;
    HANDLE h;
    int fhJournal;
    int rc;

    *piState = 0;
    h = OpenByName(pJournal, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                   FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    // A system that knows no links and takes no such flags opens the name as it is.
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)
        h = OpenByName(pJournal, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    // No file can be there: none of that name, or a name that no file can have.
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND ||
                       GetLastError() == ERROR_INVALID_NAME
                   ? JOURNAL_NONE
                   : JUDGE_AGAIN;
    pJ->iMode = ScanMode();
    if (Identify(h, &idJournal) != 0 || Identify(hFile, &idFile) != 0) {
        CloseHandle(h);
        return JUDGE_AGAIN;
    }
    // Only a plain file with this one name, below 2 GiB, can be a journal of this library.
    if ((idJournal.dwAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        idJournal.nLinks != 1 || idJournal.cbSize > 0x7FFFFFFFu || !OpenedByItsName(h, pJournal)) {
        CloseHandle(h);
        return JOURNAL_FOREIGN;
    }
    rc = OwnerTrusted(h, hFile);
    if (rc <= 0) {
        CloseHandle(h);
        return rc == 0 ? JOURNAL_FOREIGN : JUDGE_AGAIN;
    }
    cbJournal = (size_t)idJournal.cbSize;
    fhJournal = _open_osfhandle((intptr_t)h, _O_RDONLY | _O_BINARY);
    if (fhJournal == -1) {
        CloseHandle(h);
        return JUDGE_AGAIN;
    }
    rc = ReadWhole(fhJournal, cbJournal, ppJournal);
    _close(fhJournal);
    if (rc != 0)
        return rc == -2 ? -2 : JUDGE_AGAIN;
    pj = (unsigned char*)*ppJournal;

    // The file, as far as its size can be a state of a rewrite below 2 GiB.
    *pcbFile = (size_t)idFile.cbSize;
    if (idFile.cbSize > 0x7FFFFFFFu)
        *pcbFile = 0;
    rc = ReadWhole(fh, *pcbFile, ppFile);
    if (rc != 0)
        return rc == -2 ? -2 : JUDGE_AGAIN;
    if (idFile.cbSize > 0x7FFFFFFFu) {
        *piState = STATE_OTHER;
        return JUDGE_STATE;
    }

    if (cbJournal < JOURNAL_HEADER || memcmp(pj, "SKJOURN2", 8) != 0) {
        rc = cbJournal < JOURNAL_HEADER ? CutShortFits(pj, cbJournal, pMark, &idFile, *ppFile, *pcbFile) : -1;
        return rc < 0 ? JOURNAL_FOREIGN : rc == 0 ? JOURNAL_STALE : JOURNAL_DONE;
    }
    {
        unsigned char aSums[8];
        unsigned char aZeros[JOURNAL_MARK];
        memset(aZeros, 0, sizeof aZeros);
        PutSums(SCAN_PORTABLE, aSums, (const char*)pj, 64);
        if (memcmp(aSums, pj + 64, 8) != 0 || GetNumber(pj + 28, 4) != JOURNAL_BLOCK ||
            memcmp(pj + 8, pMark != NULL ? pMark : aZeros, JOURNAL_MARK) != 0)
            return JOURNAL_FOREIGN;
    }
    if (GetNumber(pj + 24, 4) != idFile.dwSerial || GetNumber(pj + 32, 8) != idFile.ullIndex)
        return JOURNAL_STALE;   // written for another file
    {
        unsigned long long cbOld = GetNumber(pj + 40, 8);
        unsigned long long cbNew = GetNumber(pj + 48, 8);
        unsigned long long cbFrom = GetNumber(pj + 56, 8);
        int bNamed = cbNew != JOURNAL_NO_REWRITE;
        if (cbOld > 0x7FFFFFFFu || (bNamed && (cbNew > 0x7FFFFFFFu || cbFrom > cbNew)) || (!bNamed && cbFrom != 0))
            return JOURNAL_FOREIGN;
        pJ->cbOld = (size_t)cbOld;
        pJ->cbNew = cbNew;
        pJ->cbFrom = (size_t)cbFrom;
    }
    {
        size_t cbOld = pJ->cbOld;
        size_t cbNew = pJ->cbNew == JOURNAL_NO_REWRITE ? 0 : (size_t)pJ->cbNew;
        size_t cbHeld = pJ->cbNew == JOURNAL_NO_REWRITE ? 0 : cbNew - pJ->cbFrom;
        size_t cBlocks = (cbNew + JOURNAL_BLOCK - 1) / JOURNAL_BLOCK;
        unsigned long long cbWhole = (unsigned long long)JOURNAL_HEADER + cbOld + cbHeld + 8 * cBlocks + 8;
        unsigned int aSums[2] = {1, 0};
        unsigned char aTrailer[8];
        int bComplete = cbWhole == cbJournal;
        if (bComplete) {
            ScanSumWords(pJ->iMode, aSums, (const char*)pj, JOURNAL_HEADER);
            ScanSumWords(pJ->iMode, aSums, (const char*)pj + JOURNAL_HEADER, cbOld);
            ScanSumWords(pJ->iMode, aSums, (const char*)pj + JOURNAL_HEADER + cbOld, cbHeld);
            ScanSumWords(pJ->iMode, aSums, (const char*)pj + JOURNAL_HEADER + cbOld + cbHeld, 8 * cBlocks);
            PutNumber(aTrailer, aSums[0], 4);
            PutNumber(aTrailer + 4, aSums[1], 4);
            bComplete = memcmp(aTrailer, pj + cbJournal - 8, 8) == 0;
        }
        if (!bComplete) {
            // Cut short by a stop while it was written: the file was not touched yet.
            rc = CutShortFits(pj, cbJournal < JOURNAL_HEADER + cbOld ? cbJournal : JOURNAL_HEADER + cbOld, pMark,
                              &idFile, *ppFile, *pcbFile);
            return rc > 0 ? JOURNAL_DONE : JOURNAL_STALE;
        }
        pJ->pOld = (const char*)pj + JOURNAL_HEADER;
        pJ->pHeld = pJ->pOld + cbOld;
        pJ->pSums = pj + JOURNAL_HEADER + cbOld + cbHeld;
    }
    *piState = FileState(*ppFile, *pcbFile, pJ);
    return JUDGE_STATE;
}

int JournalRecover(int fh, const struct TextPath* pJournal, const unsigned char* pMark, int iFlags, DWORD dwWaitMs)
{
    DWORD dwStart = GetTickCount();
    struct Parsed parsed;
    char* pJournalBytes;
    char* pFile;
    size_t cbFile = 0;
    int iState;
    int rc;

    if (pJournal->pszName == NULL && pJournal->pwszName == NULL)
        return JOURNAL_NONE;
    memset(&parsed, 0, sizeof parsed);
    for (;;) {
        pJournalBytes = NULL;
        pFile = NULL;
        rc = Look(fh, pJournal, pMark, &parsed, &pJournalBytes, &pFile, &cbFile, &iState);
        if (rc != JUDGE_AGAIN)
            break;
        free(pJournalBytes);
        free(pFile);
        if (GetTickCount() - dwStart >= dwWaitMs) {
            rc = JOURNAL_BUSY;
            pJournalBytes = NULL;
            pFile = NULL;
            break;
        }
        Sleep(JOURNAL_POLL);
    }
    if (rc == JUDGE_STATE) {
        if (iState == STATE_OTHER) {
            rc = JOURNAL_STALE;
        } else if ((iFlags & JOURNAL_DISCARD) || iState == STATE_OLD || (iState == STATE_NEW && !(iFlags & JOURNAL_UNDO))) {
            rc = JOURNAL_DONE;
        } else {
            rc = PutBack(fh, cbFile, &parsed) == 0 ? JOURNAL_APPLIED : -1;
        }
    }
    free(pJournalBytes);
    free(pFile);
    if ((rc == JOURNAL_DONE || rc == JOURNAL_APPLIED) && TextRemove(pJournal) != 0)
        rc = -1;
    if (rc == JOURNAL_STALE && MoveAside(pJournal) != 0)
        rc = JOURNAL_FOREIGN;
    if (_lseek(fh, 0, SEEK_SET) != 0 && rc >= 0)
        rc = -1;
    return rc;
}
