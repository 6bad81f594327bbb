// The directory-list counter CountDir.
//
// CountDir reads a text file of file paths, one per line, and counts the distinct
// directories that the paths lie in, every ancestor up to the drive included, letter case
// ignored. Each line's directory is its first token less the file name. A line whose
// directory is the one met last, or one of its ancestors, as most lines of a listing are,
// adds nothing after one comparison; any other directory goes to the directory set
// (dirset.cpp), which stores it with its missing ancestors, and becomes the one met last.
// The count is the number of directories stored.
//
// The set's table and texts outgrow the caches on a long list, and a lookup then waits for
// memory twice: for the slot and for the text in it. So a directory waits a few lines in a
// short queue before it is looked up: when it enters, its slot is asked for ahead of use,
// and half way its entry's text.
#include "platform.h"
#include "setupkit.h"
#include "foldsort.h"
#include "scan.h"
#include "textfile.h"
#include "dirset.h"

// The directories on their way to the set, oldest first, each a copy with its length and
// hash. The newest is the directory met last.
struct _PendingDirs {
    char aText[8][260];
    DWORD aLength[8];
    DWORD aHash[8];
    DWORD iOldest;
    DWORD cPending;
};

// 1 when lpcSubPath (lSubPath characters) equals lpcPath (lPath characters) or is one of
// its ancestors, letter case ignored; else 0. The part that matches is compared
// case-insensitively, the backslash after it exactly. A longer text is never covered.
static int isSubPath(const char* lpcSubPath, DWORD lSubPath, const char* lpcPath, DWORD lPath)
{
    if (lPath < lSubPath)
        return 0;
    if (lPath != lSubPath && lpcPath[lSubPath] != '\\')
        return 0;
    return FoldEqual(lpcPath, lpcSubPath, lSubPath);
}

// 1 for the characters that a line's leading delimiters are: " ,;\t\n\f\r" (not NUL).
static int isLeadingDelimiter(char c)
{
    return c == ' ' || c == ',' || c == ';' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The length of the directory of the token lpToken to lpEnd, whose last backslash is pLast
// (or none, null): the token less its last backslash and the file name after it, and less
// the backslashes that end it, which no component follows.
static DWORD directoryLength(const char* lpToken, const char* lpEnd, const char* pLast)
{
    if (pLast != NULL)
        lpEnd = pLast;
    while (lpEnd > lpToken && lpEnd[-1] == '\\')
        lpEnd--;
    return (DWORD)(lpEnd - lpToken);
}

// Hands the oldest pending directory to the set; 0, or -2 when memory cannot be had.
static int addOldest(struct DirSet* pSet, struct _PendingDirs* pPending)
{
    DWORD i = pPending->iOldest;

    pPending->iOldest = (i + 1) % 8;
    pPending->cPending--;
    return DirSetAdd(pSet, pPending->aText[i], pPending->aLength[i], pPending->aHash[i]);
}

// Queues the directory lpDir (cbDir characters): the one met last from now on, which
// *pLastDir names. Where the queue is full, its oldest goes to the set first; 0, or -2 when
// memory cannot be had.
static int queueDirectory(struct DirSet* pSet, struct _PendingDirs* pPending, const char* lpDir, DWORD cbDir,
                          struct TextPrefix* pLastDir)
{
    DWORD i;

    if (pPending->cPending == 8 && addOldest(pSet, pPending) != 0)
        return -2;
    i = (pPending->iOldest + pPending->cPending) % 8;
    ScanCopy(pSet->iScan, pPending->aText[i], lpDir, cbDir);
    pPending->aLength[i] = cbDir;
    pPending->aHash[i] = DirHash(lpDir, cbDir);
    pPending->cPending++;
    pLastDir->psz = pPending->aText[i];
    pLastDir->cb = cbDir;
    DirSetPrefetchSlot(pSet, pPending->aHash[i]);
    if (pPending->cPending > 4) {
        DWORD iHalfWay = (pPending->iOldest + pPending->cPending - 5) % 8;
        DirSetPrefetchEntry(pSet, pPending->aHash[iHalfWay]);
    }
    return 0;
}

// The count of the file named by pPath.
static int CountFile(const struct TextPath* pPath)
{
    struct TextReader reader;
    struct DirSet set;
    struct _PendingDirs pending;
    char line[260];   // a piece that the reader copies
    const char* lpPiece;
    struct TextPrefix lastDir;   // the directory met last
    const char* lpTokenEnd;
    const char* lpLast;
    size_t cbPiece;
    int iScan;
    int rc = 0;

    if (TextOpenRead(&reader, pPath) != 0)
        return -1;
    iScan = reader.iScan;
    if (DirSetOpen(&set, iScan) != 0) {
        TextCloseRead(&reader);
        return -2;
    }
    pending.iOldest = 0;
    pending.cPending = 0;

    lastDir.psz = NULL;
    lastDir.cb = 0;
    lastDir.bFound = 0;
    while (rc == 0 && (lpPiece = TextReadToken(&reader, line, 260, &cbPiece, &lastDir, &lpTokenEnd, &lpLast)) != NULL) {
        // The first token: leading delimiters are passed over, the text ends at the next one,
        // or at a NUL byte. The reader found the token that starts the piece.
        const char* lpDir = lpPiece;
        DWORD cbDir;

        if (lpTokenEnd == lpPiece) {
            const char* lpEnd = lpPiece + cbPiece;
            while (lpDir < lpEnd && isLeadingDelimiter(*lpDir))
                lpDir++;
            lpTokenEnd = ScanToken(iScan, lpDir, (size_t)(lpEnd - lpDir), '\\', &lpLast);
        }
        // A file in the directory met last: the line starts with it and a backslash, and no
        // other backslash follows.
        if (lastDir.bFound && lpLast == lpPiece + lastDir.cb)
            continue;
        cbDir = directoryLength(lpDir, lpTokenEnd, lpLast);
        if (cbDir == 0)
            continue;
        // The directory met last, byte for byte as a listing repeats it, or covered by it.
        if (lastDir.cb > 0 && ((cbDir == lastDir.cb && ScanSame(iScan, lpDir, lastDir.psz, cbDir)) ||
                               isSubPath(lpDir, cbDir, lastDir.psz, (DWORD)lastDir.cb)))
            continue;
        rc = queueDirectory(&set, &pending, lpDir, cbDir, &lastDir);
    }
    while (rc == 0 && pending.cPending > 0)
        rc = addOldest(&set, &pending);
    TextCloseRead(&reader);

    if (rc == 0)
        rc = (int)DirSetCount(&set);
    else
        rc = -3;
    DirSetClose(&set);
    return rc;
}

extern "C" int SKAPI CountDir(const char* str)
{
    struct TextPath path = {str, NULL};

    if (str == NULL)
        return -1;
    return CountFile(&path);
}

extern "C" int SKAPI CountDirW(const wchar_t* str)
{
    struct TextPath path = {NULL, str};

    if (str == NULL)
        return -1;
    return CountFile(&path);
}
