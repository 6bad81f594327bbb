// mergefiles: folds the caller's list of strings into a text file of lines and writes the
// lines back sorted without regard to letter case; of two neighbours that compare equal only
// the first is written. The new text is made from the sorted table a piece at a time as it
// is written, its exact size known before the file is touched, and the file is rewritten in
// place, so that it keeps its identity (its attributes, security, links, and the name it is
// known by); the space for a longer text is taken before the first byte is overwritten, and
// should a write fail later the old bytes go back, so that a failure leaves the file as it
// was. Beside the routine, its machinery: a lock on the file, so that a second merge into
// it waits for the first, and a journal of the old bytes (journal.h), so that a call that
// ends at any instant of the rewrite is undone by the next.
#include "platform.h"
#include "setupkit.h"
#include "foldsort.h"
#include "scan.h"
#include "textfile.h"
#include "journal.h"
#include "widetext.h"

// ---- the new text, a piece at a time -------------------------------------------------
//
// The new text is made from the sorted table as the file takes it, a piece at a time, as the
// rewrite writes it: each line's string and CR LF, an LF inside a caller's string as CR LF.
// Which entries it writes is settled once, after the sort, in a table of its own in the
// sorted table's place: after an entry, its successor is passed over when it compares equal
// to it (_stricmp, in the fold of the sort); its exact size is taken in the same pass, before
// the file is touched.

// A line of the new text: where its string lies (as FoldEntry's uAt) and its length.
struct TextLine {
    unsigned int uAt;
    unsigned int cb;
};

// Where the new text has got to: the next line to put, and how much of it is put where a
// piece ended inside it (the next byte of its string; a CR put for the LF there; the bytes
// of its CR LF put).
struct NewText {
    int iMode;
    const struct TextLine* pLines;
    size_t n;
    const struct FoldStrings* pStrings;
    size_t iEntry;
    size_t iIn;
    int bCR;
    int iTail;
};

// The bytes that line pLine puts.
static unsigned long long EntrySize(int iMode, const struct TextLine* pLine, const struct FoldStrings* pStrings)
{
    if ((pLine->uAt & FOLD_LISTED) == 0)
        return (unsigned long long)pLine->cb + 2;   // a line of the file holds no LF
    return TextSize(iMode, FoldString(pStrings, pLine->uAt), pLine->cb) + 2;
}

// Lines of the new text whose strings are asked for ahead of their use: far enough for the
// request to find the string's page too, as most of these random reads miss the TLB.
#define TEXT_AHEAD 48

// Makes the lines of the new text from the n sorted entries that the block pBlock holds, in
// their place: an entry, then the one after it unless that compares equal, and so on. The
// lines made, and the new text's size in *pcbNew. A long string is measured to its end.
static size_t MakeLines(int iMode, void* pBlock, size_t n, const struct FoldStrings* pStrings,
                        unsigned long long* pcbNew)
{
    // Line k takes 8 bytes where entry k took 11, so that it never overwrites an entry still
    // to be read.
    const struct FoldEntry* pEntries = (const struct FoldEntry*)pBlock;
    struct TextLine* pLines = (struct TextLine*)pBlock;
    unsigned long long cbNew = 0;
    size_t k = 0;

    for (size_t i = 0; i < n; ++k) {
        // Where two entries some way on have the same number, their strings are asked for
        // ahead of the comparison.
        if (i + TEXT_AHEAD + 1 < n && pEntries[i + TEXT_AHEAD].uHigh == pEntries[i + TEXT_AHEAD + 1].uHigh &&
            pEntries[i + TEXT_AHEAD].uMid == pEntries[i + TEXT_AHEAD + 1].uMid &&
            pEntries[i + TEXT_AHEAD].cb == pEntries[i + TEXT_AHEAD + 1].cb && pEntries[i + TEXT_AHEAD].cb >= 6) {
            ScanPrefetch(iMode, FoldString(pStrings, pEntries[i + TEXT_AHEAD].uAt));
            ScanPrefetch(iMode, FoldString(pStrings, pEntries[i + TEXT_AHEAD + 1].uAt));
        }
        struct FoldEntry entry = pEntries[i];
        struct TextLine line;
        line.uAt = entry.uAt;
        // under 4 GiB: GatherStrings
        line.cb = entry.cb < FOLD_LONG ? entry.cb : (unsigned int)FoldLength(iMode, &entry, pStrings);
        i += i + 1 < n && FoldSame(iMode, &entry, line.cb, &pEntries[i + 1], pStrings) ? 2 : 1;
        pLines[k] = line;
        cbNew += EntrySize(iMode, &line, pStrings);
    }
    *pcbNew = cbNew;
    return k;
}

static void StartText(struct NewText* pText, int iMode, const struct TextLine* pLines, size_t n,
                      const struct FoldStrings* pStrings)
{
    pText->iMode = iMode;
    pText->pLines = pLines;
    pText->n = n;
    pText->pStrings = pStrings;
    pText->iEntry = 0;
    pText->iIn = 0;
    pText->bCR = 0;
    pText->iTail = 0;
}

// Puts up to cbRoom bytes of the line under way, a byte at a time, from where it got to;
// pOut null: passes over them. The bytes put; at the line's end the text moves on to the
// next one.
static size_t PutPartly(struct NewText* pText, char* pOut, size_t cbRoom)
{
    const struct TextLine* pLine = &pText->pLines[pText->iEntry];
    const char* psz = FoldString(pText->pStrings, pLine->uAt);
    size_t cbPut = 0;

    while (cbPut < cbRoom) {
        char c;
        if (pText->iIn < pLine->cb) {
            c = psz[pText->iIn];
            if (c == '\n' && !pText->bCR) {
                c = '\r';
                pText->bCR = 1;
            } else {
                pText->iIn++;
                pText->bCR = 0;
            }
        } else if (pText->iTail < 2) {
            c = "\r\n"[pText->iTail++];
        } else {
            break;
        }
        if (pOut != NULL)
            pOut[cbPut] = c;
        cbPut++;
    }
    if (pText->iIn == pLine->cb && pText->iTail == 2) {
        pText->iEntry++;
        pText->iIn = 0;
        pText->iTail = 0;
    }
    return cbPut;
}

// Puts the whole lines of the file from the line under way on, as many as cbRoom bytes take
// (none of the line under way put yet), in a loop of their own: most lines are such. The
// bytes put.
static size_t PutFileLines(struct NewText* pText, char* pOut, size_t cbRoom)
{
    const struct TextLine* pLines = pText->pLines;
    const struct FoldStrings* pStrings = pText->pStrings;
    const size_t nAhead = pText->n > TEXT_AHEAD ? pText->n - TEXT_AHEAD : 0;
    const int iMode = pText->iMode;
    size_t i = pText->iEntry;
    size_t cbPut = 0;

    for (; i < pText->n; ++i) {
        const struct TextLine line = pLines[i];
        if ((line.uAt & FOLD_LISTED) != 0 || line.cb + 2 > cbRoom - cbPut)
            break;
        if (i < nAhead) {   // the line's first and last words, which may lie on two cache lines
            const struct TextLine* pAhead = &pLines[i + TEXT_AHEAD];
            const char* pFirst = FoldString(pStrings, pAhead->uAt);
            ScanPrefetch(iMode, pFirst);
            ScanPrefetch(iMode, pFirst + (pAhead->cb | 7));
        }
        const char* pString = pStrings->pText + line.uAt;
        char* pAt = pOut + cbPut;
        for (size_t k = 0; k < line.cb; k += 8)
            memcpy(pAt + k, pString + k, 8);
        pAt[line.cb] = '\r';
        pAt[line.cb + 1] = '\n';
        cbPut += line.cb + 2;
    }
    pText->iEntry = i;
    return cbPut;
}

// Puts the next bytes of the new text at pOut, at most cbRoom of them (fewer only at the
// text's end), and 8 bytes beyond them may be written: a line of the file is copied a word at
// a time, and so up to 7 bytes beyond its end are read (the text's own, or its spare bytes).
// The bytes put.
static size_t PutText(struct NewText* pText, char* pOut, size_t cbRoom)
{
    size_t cbPut = 0;

    while (pText->iEntry < pText->n && cbPut < cbRoom) {
        const struct TextLine* pLine = &pText->pLines[pText->iEntry];
        const int bWhole = pText->iIn == 0 && !pText->bCR && pText->iTail == 0;   // none of it put yet
        if (bWhole && (pLine->uAt & FOLD_LISTED) == 0 && pLine->cb + 2 <= cbRoom - cbPut) {
            cbPut += PutFileLines(pText, pOut + cbPut, cbRoom - cbPut);
        } else if (bWhole && (pLine->uAt & FOLD_LISTED) != 0 &&
                   EntrySize(pText->iMode, pLine, pText->pStrings) <= cbRoom - cbPut) {
            const char* pString = FoldString(pText->pStrings, pLine->uAt);
            cbPut = (size_t)(TextPutLine(pText->iMode, pOut + cbPut, pString, pLine->cb) - pOut);
            pText->iEntry++;
        } else {
            cbPut += PutPartly(pText, pOut + cbPut, cbRoom - cbPut);
        }
    }
    return cbPut;
}

// Moves the new text on by cbSkip bytes, as many as it holds at most: whole lines by their
// sizes, the rest of the way a byte at a time.
static void SkipText(struct NewText* pText, unsigned long long cbSkip)
{
    while (cbSkip > 0 && pText->iEntry < pText->n) {
        const struct TextLine* pLine = &pText->pLines[pText->iEntry];
        unsigned long long cbLine = EntrySize(pText->iMode, pLine, pText->pStrings);
        if (pText->iIn == 0 && !pText->bCR && pText->iTail == 0 && cbLine <= cbSkip) {
            cbSkip -= cbLine;
            pText->iEntry++;
        } else {
            cbSkip -= PutPartly(pText, NULL, cbSkip < 0x40000000u ? (size_t)cbSkip : 0x40000000u);
        }
    }
}

// The new text's pieces for its journal (JournalWriteFrom), made where the rewrite makes its
// own.
struct TextPieces {
    struct NewText* pText;
    char* pPiece;   // TEXT_WRITE_PIECE bytes and 8 to spare, at least JOURNAL_PIECE
};

// The new text's next cb bytes from where it has got to, or null when it has fewer.
static const char* NextPiece(void* pContext, size_t cb)
{
    struct TextPieces* pPieces = (struct TextPieces*)pContext;

    return PutText(pPieces->pText, pPieces->pPiece, cb) == cb ? pPieces->pPiece : NULL;
}

// Writes the bytes of the new text from cbFrom up to cbTo at the file's current place, in
// pieces made in pPiece (TEXT_WRITE_PIECE bytes and 8 to spare); 0, or -1 when a write fails
// or writes less.
static int WriteText(int fh, struct NewText* pText, char* pPiece, unsigned long long cbFrom, unsigned long long cbTo)
{
    StartText(pText, pText->iMode, pText->pLines, pText->n, pText->pStrings);
    SkipText(pText, cbFrom);
    while (cbFrom < cbTo) {
        unsigned long long cbLeft = cbTo - cbFrom;
        size_t cbPiece = PutText(pText, pPiece, cbLeft < TEXT_WRITE_PIECE ? (size_t)cbLeft : TEXT_WRITE_PIECE);
        if (cbPiece == 0 || WriteAll(fh, pPiece, cbPiece) != 0)
            return -1;
        cbFrom += cbPiece;
    }
    return 0;
}

// ---- the rewrite in place -------------------------------------------------------------

// Puts the old bytes back after a failed rewrite: from the end to the start (so that the
// file stays the new text's start over the old text's end, a state the journal tells), the
// file cut to their length (also when nothing was written: the growth goes), flushed. 0 when
// they are back, -1 when not.
static int RestoreFile(int fh, const char* pOld, long cbOld)
{
    int bBack = WriteAllFromEnd(fh, pOld, (size_t)cbOld) == 0;

    bBack = _chsize(fh, cbOld) == 0 && bBack;
    return _commit(fh) == 0 && bBack ? 0 : -1;
}

// Rewrites the file open as fh, whose cbOld bytes are at pOld, with the cbNew bytes of the
// new text pNew (made in pieces in pPiece).
// A longer text takes its space first: the file grows to cbNew bytes before a byte is
// overwritten, so that a full disk shows while the file is still as it was. Then the rest
// of the new bytes are written from the start, the file is cut to their length and flushed.
// 0; -6 the space cannot be had, or a write or the flush fails: the old bytes are put back,
// and *pbBack says whether they are.
static int RewriteFile(int fh, struct NewText* pNew, char* pPiece, long cbNew, const char* pOld, long cbOld,
                       int* pbBack)
{
    *pbBack = 1;
    // The growth is then filled with the new text's own last bytes, still before a byte of
    // the old text is overwritten: a size change may leave a hole that takes no space (Wine's
    // does), and a write cannot.
    if (cbNew > cbOld && (_chsize(fh, cbNew) != 0 || _lseek(fh, cbOld, SEEK_SET) != cbOld ||
                          WriteText(fh, pNew, pPiece, (unsigned long long)cbOld, (unsigned long long)cbNew) != 0)) {
        // whatever part of the growth was made goes again
        *pbBack = _chsize(fh, cbOld) == 0 && _commit(fh) == 0;
        return -6;
    }
    if (_lseek(fh, 0, SEEK_SET) != 0 ||
        WriteText(fh, pNew, pPiece, 0, (unsigned long long)(cbNew < cbOld ? cbNew : cbOld)) != 0 ||
        (cbNew < cbOld && _chsize(fh, cbNew) != 0) || _commit(fh) != 0) {
        *pbBack = RestoreFile(fh, pOld, cbOld) == 0;
        return -6;
    }
    return 0;
}

// ---- the lock -------------------------------------------------------------------------

// The merge's lock on the file: one byte far beyond the end of any file there can be, taken
// through the file's handle, so that every program can still read and write all of the
// file's bytes, and the system frees it when the handle closes or the process ends. Where
// the system refuses an offset above 32 bits (LockFile fails otherwise than for a lock that
// another handle holds), the last byte below 4 GiB, beyond the largest file of the 95/98
// family's file systems.
struct FileLock {
    HANDLE hFile;
    DWORD dwOffsetHigh;
    DWORD dwOffsetLow;
};

// Takes the lock on the file open as fh, waiting up to 30 seconds while another merge holds
// it. 0, or -8: another merge held it all that time (or the file has no handle).
static int LockTheFile(int fh, struct FileLock* pLock)
{
    const DWORD dwWaitMax = 30000;
    const DWORD dwPoll = 50;
    intptr_t h = _get_osfhandle(fh);
    DWORD dwStart = GetTickCount();

    if (h == -1)
        return -8;
    pLock->hFile = (HANDLE)h;
    pLock->dwOffsetHigh = 0x7FFFFFFFu;
    pLock->dwOffsetLow = 0xFFFFFFFEu;
    for (;;) {
        if (LockFile(pLock->hFile, pLock->dwOffsetLow, pLock->dwOffsetHigh, 1, 0))
            return 0;
        if (GetLastError() != ERROR_LOCK_VIOLATION) {
            if (pLock->dwOffsetHigh == 0)
                return -8;
            pLock->dwOffsetHigh = 0;
            pLock->dwOffsetLow = 0xFFFFFFFFu;
            continue;
        }
        if (GetTickCount() - dwStart >= dwWaitMax)
            return -8;
        Sleep(dwPoll);
    }
}

static void UnlockTheFile(const struct FileLock* pLock)
{
    UnlockFile(pLock->hFile, pLock->dwOffsetLow, pLock->dwOffsetHigh, 1, 0);
}

// ---- the merge, step by step ----------------------------------------------------------

// What the steps of one merge hand on to each other. Every block is null until it is made,
// and ReleaseMerge frees what is left.
struct Merge {
    int iMode;                 // the scans' form (ScanMode)
    char* pTemp;               // the file's bytes, whole, its lines found in place (a NUL
                               // after the text until the new text is made): the way back
    size_t cbFile;             // the file's size
    size_t cbText;             // its text: up to the first Ctrl-Z or NUL
    char chAtEnd;              // the byte where the text ends (its first Ctrl-Z or NUL, or the
                               // first spare byte after the file), where a NUL stands a while
    size_t cListed;            // the caller's strings to take
    struct FoldEntry* pBlock;  // the line table, sized once: an entry for each of the file's
                               // lines and the caller's strings, with the number of its first
                               // bytes for the sort; and in the same block, after it, the
                               // caller's strings' addresses (strings.ppListed)
    size_t LineCount;          // its entries in use
    size_t cLines;             // the lines of the new text, made in the table's place once it
                               // is sorted (TextLine)
    struct FoldStrings strings;
    struct NewText newText;    // the new text, made from the sorted table as it is written
    size_t cbNew;              // its size
    char* pPiece;              // where its pieces are made
};

static void ReleaseMerge(struct Merge* pMerge)
{
    free(pMerge->pPiece);
    free(pMerge->pBlock);
    free(pMerge->pTemp);
}

// The caller's strings that the merge takes: of the first count nodes of the chain, those
// with a string.
static size_t CountStrings(const struct lstHead* ptrHead)
{
    const struct strAry* pNode;
    size_t cTaken = 0;
    int iWalked = 0;

    for (pNode = ptrHead->strListPtr; pNode != NULL && iWalked < ptrHead->count; pNode = pNode->ptr, ++iWalked)
        if (pNode->string != NULL)
            ++cTaken;
    return cTaken;
}

// Enters a line of the text, at iFrom (cbLine bytes), with the number of its first bytes,
// into the table of the merge at pContext.
static void TakeLine(void* pContext, size_t iFrom, size_t cbLine)
{
    struct Merge* pMerge = (struct Merge*)pContext;
    struct FoldEntry* pEntry = &pMerge->pBlock[pMerge->LineCount++];

    pEntry->uAt = (unsigned int)iFrom;   // the text is below 2 GiB
    FoldKey(pEntry, &pMerge->strings, cbLine);
}

// Reads the whole file open as fh, its size taken in 64 bits, and finds the lines of its text
// in place. The line table is made once, for as many lines as the text has LFs and one more,
// and the cListed strings of the caller; each non-empty line gets its entry. 0; -2 the file
// is of 2 GiB or more, or no memory for its bytes; -3 no text; -4 no memory for the table.
static int ReadAndCut(int fh, struct Merge* pMerge)
{
    const size_t cbListed = sizeof(struct FoldEntry) + sizeof(char*);   // an entry and an address
    DWORD dwHigh = 0;
    DWORD dwLow = GetFileSize((HANDLE)_get_osfhandle(fh), &dwHigh);
    long cbRead;
    size_t cLines;
    size_t cbEntries;

    if ((dwLow == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) || dwHigh != 0 || dwLow > 0x7FFFFFFFu)
        return -2;
    pMerge->cbFile = dwLow;
    pMerge->pTemp = (char*)malloc(pMerge->cbFile + 128);
    if (pMerge->pTemp == NULL)
        return -2;
    // Each page of the block is written once before the read fills it: under Wine a read
    // into pages that nothing has touched yet took about twice as long as these writes and
    // the read after them together.
    for (size_t i = 0; i < pMerge->cbFile; i += 4096)
        pMerge->pTemp[i] = '\0';
    cbRead = ReadAll(fh, pMerge->pTemp, pMerge->cbFile);
    if (cbRead <= 0 || (size_t)cbRead != pMerge->cbFile)
        return -3;
    // The text ends at the first Ctrl-Z or NUL; a file whose first byte is a Ctrl-Z has none.
    pMerge->cbText = ScanTextEnd(pMerge->iMode, pMerge->pTemp, pMerge->cbFile, &cLines);
    pMerge->chAtEnd = pMerge->pTemp[pMerge->cbText];
    pMerge->pTemp[pMerge->cbText] = '\0';
    if (pMerge->cbText == 0 && pMerge->chAtEnd == 26)
        return -3;
    cLines++;
    if (cLines > (((size_t)-1) - sizeof(char*)) / sizeof(struct FoldEntry) ||
        pMerge->cListed > (((size_t)-1) - sizeof(char*) - cLines * sizeof(struct FoldEntry)) / cbListed)
        return -4;
    // The addresses go at the first multiple of their own size after the entries.
    cbEntries = (cLines + pMerge->cListed) * sizeof(struct FoldEntry);
    cbEntries = (cbEntries + sizeof(char*) - 1) / sizeof(char*) * sizeof(char*);
    pMerge->pBlock = (struct FoldEntry*)malloc(cbEntries + pMerge->cListed * sizeof(char*));
    if (pMerge->pBlock == NULL)
        return -4;
    pMerge->strings.pText = pMerge->pTemp;
    pMerge->strings.cbText = pMerge->cbText;
    pMerge->strings.ppListed = (const char* const*)(void*)((char*)pMerge->pBlock + cbEntries);
    // The classes are read up to 63 bytes beyond the text: the spare bytes after it.
    TextLines(pMerge->iMode, pMerge->pTemp, pMerge->cbText, TakeLine, pMerge);
    return 0;
}

// Adds the caller's strings to the table: at most count nodes of the chain, those with a
// string, each measured once, as it is put in. 0; -6 a string too long for any file (its
// length beyond 32 bits).
static int GatherStrings(const struct lstHead* ptrHead, struct Merge* pMerge)
{
    const char** ppListed = (const char**)pMerge->strings.ppListed;
    const struct strAry* pNode;
    size_t cTaken = 0;
    int iWalked = 0;

    for (pNode = ptrHead->strListPtr; pNode != NULL && iWalked < ptrHead->count && cTaken < pMerge->cListed;
         pNode = pNode->ptr, ++iWalked) {
        if (pNode->string == NULL)
            continue;
        size_t cb = ScanLength(pMerge->iMode, pNode->string);
        if (cb != (unsigned int)cb)
            return -6;
        struct FoldEntry* pEntry = &pMerge->pBlock[pMerge->LineCount++];
        ppListed[cTaken] = pNode->string;
        pEntry->uAt = FOLD_LISTED | (unsigned int)cTaken;
        FoldKey(pEntry, &pMerge->strings, cb);
        ++cTaken;
    }
    return 0;
}

// Sorts the table's entries by their strings, without regard to letter case.
static void SortLines(struct Merge* pMerge)
{
    FoldSort(pMerge->iMode, pMerge->pBlock, pMerge->LineCount, &pMerge->strings);
}

// Readies the new text: its lines are settled in the sorted table's place and its exact size
// taken, so that it is known before the file is touched, and the room for its pieces; then
// the file's bytes are made whole again, the byte after the text put back (the lines hold
// their lengths: no string is measured after this). 0; -4 no memory; -6 a text beyond what a
// file's size can be set to.
static int BuildText(struct Merge* pMerge)
{
    unsigned long long cbNew;

    pMerge->cLines = MakeLines(pMerge->iMode, pMerge->pBlock, pMerge->LineCount, &pMerge->strings, &cbNew);
    if (cbNew > 0x7FFFFFFFu)
        return -6;
    pMerge->cbNew = (size_t)cbNew;
    pMerge->pPiece = (char*)malloc(TEXT_WRITE_PIECE + 8);   // 8 to spare for the copies of PutText
    if (pMerge->pPiece == NULL)
        return -4;
    pMerge->pTemp[pMerge->cbText] = pMerge->chAtEnd;
    return 0;
}

// 1 when the two files open are one and the same (their volume's serial number and index).
static int SameFile(int fh1, int fh2)
{
    BY_HANDLE_FILE_INFORMATION info1;
    BY_HANDLE_FILE_INFORMATION info2;

    return GetFileInformationByHandle((HANDLE)_get_osfhandle(fh1), &info1) &&
           GetFileInformationByHandle((HANDLE)_get_osfhandle(fh2), &info2) &&
           info1.dwVolumeSerialNumber == info2.dwVolumeSerialNumber && info1.nFileIndexHigh == info2.nFileIndexHigh &&
           info1.nFileIndexLow == info2.nFileIndexLow;
}

// Writes the new text over the file, opened a second time for it (the file read, open as
// fhRead, and no other that took its name since), with the old bytes and the new text's
// sums in the journal for as long as the file is torn; when no journal can be made, the file is
// rewritten all the same, without one. The journal's deletion is the moment the merge is
// done. 0; -5 the file cannot be opened again; -6 a write, the flush or the journal's
// deletion failed (the old bytes back, or left in the journal for the next call).
static int Rewrite(int fhRead, const struct TextPath* pPath, const struct TextPath* pJournal, struct Merge* pMerge)
{
    struct TextPieces pieces;
    struct JournalText newText;
    int fh = TextOpen(pPath, _O_RDWR);
    int bJournal;
    int bBack;
    int rc;

    if (fh == -1)
        return -5;
    if (!SameFile(fhRead, fh)) {   // another file under the name since the read: not touched
        _close(fh);
        return -5;
    }
    pieces.pText = &pMerge->newText;
    pieces.pPiece = pMerge->pPiece;
    newText.cb = pMerge->cbNew;
    newText.pfnNext = NextPiece;
    newText.pContext = &pieces;
    StartText(&pMerge->newText, pMerge->iMode, (const struct TextLine*)(void*)pMerge->pBlock, pMerge->cLines,
              &pMerge->strings);
    bJournal = JournalWriteFrom(fh, pJournal, NULL, pMerge->pTemp, pMerge->cbFile, &newText) == 0;
    rc = RewriteFile(fh, &pMerge->newText, pMerge->pPiece, (long)pMerge->cbNew, pMerge->pTemp, (long)pMerge->cbFile,
                     &bBack);
    if (rc == 0 && bJournal && JournalRemove(pJournal) != 0) {
        // The journal that stays would take the merge back at the next call: it is taken
        // back now, so that this call's result says what the file holds.
        bBack = RestoreFile(fh, pMerge->pTemp, (long)pMerge->cbFile) == 0;
        rc = -6;
    }
    if (rc != 0 && bJournal && bBack)
        JournalRemove(pJournal);
    // Once flushed the new bytes are in the file: a failing close cannot take them back.
    _close(fh);
    return rc;
}

// 1 when one of the list's strings (the nodes that the merge takes) holds a Ctrl-Z: the next
// read of the file would end its text there, and every line sorted after it would be lost.
static int ListEndsText(int iMode, const struct lstHead* ptrHead)
{
    const struct strAry* pNode;
    int iWalked = 0;

    for (pNode = ptrHead->strListPtr; pNode != NULL && iWalked < ptrHead->count; pNode = pNode->ptr, ++iWalked)
        if (pNode->string != NULL && ScanByte(iMode, pNode->string, ScanLength(iMode, pNode->string), 26) != NULL)
            return 1;
    return 0;
}

// The undoing of an earlier call's journal, under the lock, as the journal's judge found it:
// 0 the merge goes on (no journal, or it was undone, found finished or moved aside); -9 a
// journal that is not this library's, or another's, stands beside the file; -8 a journal
// that could not be read in the time left; -6 the old bytes could not be written back; -4
// no memory.
static int UndoEarlierCall(int fh, const struct TextPath* pJournal, DWORD dwStart)
{
    const DWORD dwWaitMax = 30000;
    DWORD dwSpent = GetTickCount() - dwStart;
    int rc = JournalRecover(fh, pJournal, NULL, 0, dwSpent < dwWaitMax ? dwWaitMax - dwSpent : 0);

    if (rc == JOURNAL_FOREIGN)
        return -9;
    if (rc == JOURNAL_BUSY)
        return -8;
    if (rc < 0)
        return rc == -2 ? -4 : -6;
    return 0;
}

// The merge of the list into the named file: under the file's lock, the journal of a call
// that ended halfway is undone first; then the file is read and its lines found, the
// caller's strings are gathered, all are sorted, the new text is built and written over the
// file.
static int MergeFile(const struct lstHead* ptrHead, const struct TextPath* pPath)
{
    struct Merge merge;
    struct TextPath journal;
    struct FileLock lock;
    DWORD dwStart;
    int fh;
    int rc;

    memset(&merge, 0, sizeof merge);
    merge.iMode = ScanMode();
    if (ListEndsText(merge.iMode, ptrHead))
        return -7;
    fh = TextOpen(pPath, _O_RDWR);
    if (fh == -1)
        return -1;
    if (JournalPathOf(fh, pPath, &journal) != 0) {
        _close(fh);
        return -4;
    }
    dwStart = GetTickCount();
    rc = LockTheFile(fh, &lock);
    if (rc != 0) {
        JournalPathFree(&journal);
        _close(fh);
        return rc;
    }
    rc = UndoEarlierCall(fh, &journal, dwStart);
    merge.cListed = CountStrings(ptrHead);
    if (rc == 0)
        rc = ReadAndCut(fh, &merge);
    if (rc == 0)
        rc = GatherStrings(ptrHead, &merge);
    if (rc == 0) {
        SortLines(&merge);
        rc = BuildText(&merge);
    }
    if (rc == 0)
        rc = Rewrite(fh, pPath, &journal, &merge);
    ReleaseMerge(&merge);
    UnlockTheFile(&lock);
    _close(fh);
    JournalPathFree(&journal);
    return rc;
}

extern "C" int SKAPI mergefiles(struct lstHead* ptrHead, char* szNewfile)
{
    struct TextPath path;

    if (ptrHead == NULL || szNewfile == NULL)
        return -1;
    path.pszName = szNewfile;
    path.pwszName = NULL;
    return MergeFile(ptrHead, &path);
}

// The caller's wide strings in the ANSI code page, each converted exactly: a character that
// the code page does not hold, and for which only a look-alike or the default character
// could stand, makes the list unconvertible. The nodes of *pHead8 (as many as the merge may
// take, those with a string converted) and their strings lie in one block, *ppBlock, which
// the caller frees. 0; -4 out of memory; -7 a string cannot be converted.
static int ToAnsiList(const struct lstHeadW* pHead, struct lstHead* pHead8, char** ppBlock)
{
    const struct strAryW* pNode;
    struct strAry* pNodes;
    size_t cNodes = 0;
    size_t cbStrings = 0;
    size_t cbNodes;
    char* pAt;
    size_t i;
    int iWalked = 0;

    *ppBlock = NULL;
    for (pNode = pHead->strListPtr; pNode != NULL && iWalked < pHead->count; pNode = pNode->ptr, ++iWalked) {
        int cb;
        ++cNodes;
        if (pNode->string == NULL)
            continue;
        cb = AnsiSize(pNode->string);
        if (cb <= 0)
            return cb < 0 ? -4 : -7;
        cbStrings += (size_t)cb;
    }
    cbNodes = cNodes * sizeof(struct strAry);
    *ppBlock = (char*)malloc(cbNodes + cbStrings + 1);
    if (*ppBlock == NULL)
        return -4;
    pNodes = (struct strAry*)*ppBlock;
    pAt = *ppBlock + cbNodes;
    pNode = pHead->strListPtr;
    for (i = 0; i < cNodes; i++, pNode = pNode->ptr) {
        pNodes[i].ptr = i + 1 < cNodes ? &pNodes[i + 1] : NULL;
        pNodes[i].string = NULL;
        if (pNode->string == NULL)
            continue;
        int cb = ToAnsi(pNode->string, pAt, (int)(cbStrings - (size_t)(pAt - (*ppBlock + cbNodes))));
        if (cb == 0) {
            free(*ppBlock);
            *ppBlock = NULL;
            return -4;
        }
        pNodes[i].string = pAt;
        pAt += cb;
    }
    pHead8->count = (int)cNodes;
    pHead8->integer2 = 0;
    pHead8->strListPtr = cNodes > 0 ? pNodes : NULL;
    pHead8->pLast = NULL;
    return 0;
}

extern "C" int SKAPI mergefilesW(struct lstHeadW* ptrHead, wchar_t* szNewfile)
{
    struct TextPath path;
    struct lstHead head8;
    char* pBlock;
    int rc;

    if (ptrHead == NULL || szNewfile == NULL)
        return -1;
    rc = ToAnsiList(ptrHead, &head8, &pBlock);
    if (rc != 0)
        return rc;
    path.pszName = NULL;
    path.pwszName = szNewfile;
    rc = MergeFile(&head8, &path);
    free(pBlock);
    return rc;
}
