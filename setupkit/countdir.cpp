// The directory-list counter CountDir.
//
// CountDir reads a text file of file paths, one per line, and counts the distinct
// directories that the paths lie in, every ancestor up to the drive included, letter case
// ignored. Each line's directory is its first token less the file name. A line whose
// directory is the one met last, or one of its ancestors, as most lines of a listing are,
// adds nothing after one comparison; any other directory goes to the directory set
// (dirset.cpp), which stores it with its missing ancestors, and becomes the one met last. An
// ancestor met becomes the one met last too, so that a listing's files of a directory after
// those of its subdirectories are passed over as quickly. The count is the number of
// directories stored.
//
// The lines that name files of the directory met last are passed over a run at a time, in one
// scan of the block (TextSkipFilesIn).
//
// A directory waits a few lines in the set's queue (PendingDirs, dirset.h) before it is looked
// up, so that its slot and its entry's text are in the caches by then. The queue and the
// directory met last point into the reader's block; before the reader may move on to another
// block, the queue goes to the set and the directory met last is copied.
#include "platform.h"
#include "setupkit.h"
#include "foldsort.h"
#include "scan.h"
#include "textread.h"
#include "dirset.h"

// The directory met last: its text, in the reader's block or in aCopy, whose 16-byte pieces
// ScanFilesIn reads whole. isSubPath reads its bytes as far as the length of the directory
// compared, whatever its own length (at most 259): in the block they lie before that
// directory's line, and aCopy and CountFile's copied piece, where the text may lie too, have
// room for them and are cleared first.
struct LastDir {
    const char* psz;
    DWORD cb;
    char aCopy[272];
};

// 1 when lpcSubPath (lSubPath characters) equals lpcPath (lPath characters) or is one of
// its ancestors, letter case ignored; else 0. The part that matches is compared
// case-insensitively, the backslash after it exactly; in a listing it mostly has the same
// bytes, which are compared first. A longer text is never covered. The lengths, the byte after
// the match and the last bytes (which differ in more than the bit of letter case: not the same
// text) are tried at once, with one branch: on a scrambled list a branch on each goes one way
// or the other at random, and its mispredictions cost more than the comparisons.
static int isSubPath(int iScan, const char* lpcSubPath, DWORD lSubPath, const char* lpcPath, DWORD lPath)
{
    const int bLonger = lPath >= lSubPath;
    const int bBackslashAfter = (lPath == lSubPath) | (lpcPath[lSubPath] == '\\');
    const int bLastByte = ((lpcPath[lSubPath - 1] ^ lpcSubPath[lSubPath - 1]) & ~0x20) == 0;

    if ((bLonger & bBackslashAfter & bLastByte) == 0)
        return 0;
    return ScanSame(iScan, lpcPath, lpcSubPath, lSubPath) || FoldEqual(lpcPath, lpcSubPath, lSubPath);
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

// Before the texts that the reader handed out go: the queue to the set, and the directory
// met last copied. 0, or -2 when memory cannot be had.
static int holdTexts(struct DirSet* pSet, struct PendingDirs* pPending, struct LastDir* pLast)
{
    if (pLast->cb > 0 && pLast->psz != pLast->aCopy) {
        memcpy(pLast->aCopy, pLast->psz, pLast->cb);
        pLast->psz = pLast->aCopy;
    }
    return DirSetFlush(pSet, pPending);
}

// Takes one line's token: 0, or -2 when memory cannot be had.
static int takeToken(int iScan, struct DirSet* pSet, struct PendingDirs* pPending, struct LastDir* pLast,
                     const struct TextToken* pToken)
{
    DWORD cbDir = directoryLength(pToken->pToken, pToken->pTokenEnd, pToken->pLast);
    if (cbDir == 0)
        return 0;
    // The directory met last or an ancestor of it: that one is met last from now on.
    if (!isSubPath(iScan, pToken->pToken, cbDir, pLast->psz, pLast->cb) &&
        DirSetQueue(pSet, pPending, pToken->pToken, cbDir) != 0)
        return -2;
    pLast->psz = pToken->pToken;
    pLast->cb = cbDir;
    return 0;
}

// The size of the file open as fh: 0 where it is not known.
static unsigned long long fileSize(int fh)
{
    DWORD dwHigh = 0;
    DWORD dwLow = GetFileSize((HANDLE)_get_osfhandle(fh), &dwHigh);

    if (dwLow == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
        return 0;
    return (unsigned long long)dwHigh << 32 | dwLow;
}

// Once the first block has been read, and its directories are in the set: the table made
// large enough for the whole list of cbList bytes, where the first block's directories tell
// that it grows (its growths are rehashed into fresh pages: with its last size from the start,
// the four drives' listing took 6% less time in walk order and as much shuffled). The
// directories of the file are taken to come at the first block's rate, as in a walk, and at
// most one in 1,024 bytes, about what the real lists have (one in 760 to 1,250): a walk's table
// then has about the size that it would grow to, and a scrambled list's (whose first block
// holds many directories, each of many lines) that of a list of the real lists' density.
// Where the memory cannot be had, the table stays as it is, to grow as it fills.
static void sizeSet(struct DirSet* pSet, unsigned long long cbList)
{
    const unsigned long long cBound = cbList / 1024;
    const unsigned long long cBlocks = cbList / TEXT_READ_BLOCK;
    const unsigned long long cRate = cBlocks < (1ull << 32) ? DirSetCount(pSet) * cBlocks : cBound;

    DirSetReserve(pSet, cRate < cBound ? cRate : cBound);
}

// The count of the file named by pPath.
static int CountFile(const struct TextPath* pPath)
{
    struct TextReader reader;
    struct DirSet set;
    struct PendingDirs pending;
    struct LastDir lastDir;
    struct TextToken token;
    // A piece that the reader copies (261 bytes), and room after it for the reads of the
    // directory met last, which may lie in it after leading delimiters: isSubPath reads as far
    // as 259 bytes on from its start, ScanFilesIn 16.
    char line[261 + 259];
    int iScan;
    int bSized = 0;   // the set's table has its size for the list
    int rc;

    rc = TextOpenRead(&reader, pPath);
    if (rc != 0)
        return rc;
    iScan = reader.iScan;
    if (DirSetOpen(&set, iScan) != 0) {
        TextCloseRead(&reader);
        return -2;
    }
    pending.iOldest = 0;
    pending.cPending = 0;
    lastDir.psz = lastDir.aCopy;
    lastDir.cb = 0;
    memset(lastDir.aCopy, 0, sizeof lastDir.aCopy);
    memset(line, 0, sizeof line);

    for (;;) {
        if (lastDir.cb > 0)
            TextSkipFilesIn(&reader, lastDir.psz, lastDir.cb);
        if (!TextNextToken(&reader, &token)) {
            rc = holdTexts(&set, &pending, &lastDir);
            if (rc != 0 || !TextReadToken(&reader, line, &token))
                break;
            if (reader.cBlocks >= 2 && !bSized) {
                bSized = 1;
                sizeSet(&set, fileSize(reader.fh));
            }
        }
        rc = takeToken(iScan, &set, &pending, &lastDir, &token);
        if (rc != 0)
            break;
    }
    if (rc == 0)
        rc = DirSetFlush(&set, &pending);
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
