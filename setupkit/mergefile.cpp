// mergefiles: folds the caller's list of strings into a text file of lines and writes the
// lines back sorted without regard to letter case; of two neighbours that compare equal only
// the first is written. The new text is made whole in memory, and the file is rewritten in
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

// The file's text, as read: its lines are cut in place.
struct FileText {
    const char* pStart;
    size_t cb;
};

// 1 when the string at psz lies in the file's text: one of its lines.
static int InFileText(const struct FileText* pFile, const char* psz)
{
    return (uintptr_t)psz - (uintptr_t)pFile->pStart < pFile->cb;
}

// Reads the first byte and the NUL of the c strings from entry i on, so that their memory is
// fetched at once rather than one string after another (a 32-bit build has no prefetch
// instruction to ask for it). The sum of the bytes, for the caller to keep.
static unsigned int TouchLines(char** pBlock, const unsigned int* pLengths, size_t i, size_t c)
{
    unsigned int uSum = 0;

    for (size_t k = i; k < i + c; ++k)
        uSum += (unsigned char)pBlock[k][0] + (unsigned char)pBlock[k][pLengths[k]];
    return uSum;
}

// Puts the n sorted entries into the text at pOut as the file takes them, each with its
// CR LF; after an entry, its successor is passed over when it compares equal to it
// (_stricmp, in the fold of the sort). pLengths holds the strings' lengths in the same
// order: the strings lie anywhere in memory now, and with their lengths at hand a string is
// read only to be copied, or compared with a neighbour of its length. The end of the text.
static char* PutLines(int iMode, char** pBlock, const unsigned int* pLengths, size_t n, const struct FileText* pFile,
                      char* pOut)
{
    size_t i = 0;
    size_t cbLine = n > 0 ? pLengths[0] : 0;
    volatile unsigned int uTouched = 0;   // kept, so that the touching reads are made

    while (i < n) {
        const char* pLine = pBlock[i];
        if (InFileText(pFile, pLine)) {   // a line of the file: no LF in it
            memcpy(pOut, pLine, cbLine);
            pOut[cbLine] = '\r';
            pOut[cbLine + 1] = '\n';
            pOut += cbLine + 2;
        } else {
            pOut = TextPutLine(iMode, pOut, pLine, cbLine);
        }
        if (i + 1 == n)
            break;
        if (i % 32 == 0)
            uTouched += TouchLines(pBlock, pLengths, i + 1, n - i - 1 < 32 ? n - i - 1 : 32);
        // Equal strings are of equal length: only then are the bytes compared.
        size_t cbNext = pLengths[i + 1];
        if (cbNext == cbLine && FoldEqual(pLine, pBlock[i + 1], cbLine)) {
            i += 2;
            cbLine = i < n ? pLengths[i] : 0;
        } else {
            i += 1;
            cbLine = cbNext;
        }
    }
    (void)uTouched;
    return pOut;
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

// Rewrites the file open as fh, whose cbOld bytes are at pOld, with the cbNew bytes at pNew.
// A longer text takes its space first: the file grows to cbNew bytes before a byte is
// overwritten, so that a full disk shows while the file is still as it was. Then the rest
// of the new bytes are written from the start, the file is cut to their length and flushed.
// 0; -6 the space cannot be had, or a write or the flush fails: the old bytes are put back,
// and *pbBack says whether they are.
static int RewriteFile(int fh, const char* pNew, long cbNew, const char* pOld, long cbOld, int* pbBack)
{
    *pbBack = 1;
    // The growth is then filled with the new text's own last bytes, still before a byte of
    // the old text is overwritten: a size change may leave a hole that takes no space (Wine's
    // does), and a write cannot.
    if (cbNew > cbOld && (_chsize(fh, cbNew) != 0 || _lseek(fh, cbOld, SEEK_SET) != cbOld ||
                          WriteAll(fh, pNew + cbOld, (size_t)(cbNew - cbOld)) != 0)) {
        // whatever part of the growth was made goes again
        *pbBack = _chsize(fh, cbOld) == 0 && _commit(fh) == 0;
        return -6;
    }
    if (_lseek(fh, 0, SEEK_SET) != 0 || WriteAll(fh, pNew, (size_t)(cbNew < cbOld ? cbNew : cbOld)) != 0 ||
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
    char* pTemp;               // the file's bytes, whole; its lines cut in place until the
                               // new text is made, then its bytes again: the way back
    size_t cbFile;             // the file's size
    size_t cbText;             // its text: up to the first Ctrl-Z or NUL
    size_t cbZ;                // where the NUL after the text went: the Ctrl-Z's place, or
    char chAtZ;                // the file's end; the byte it stands on
    char** pBlock;             // the line table
    size_t dwBuffersize;       // its size in bytes
    size_t LineCount;          // its entries in use
    unsigned int* pLengths;    // beside it, entry for entry, the strings' lengths: a line's
                               // from its line end, a listed string's as it is gathered
    unsigned long long cbRoom; // room for the new text: at least the bytes it takes
    char* pNew;                // the new text, as the file takes it
    size_t cbNew;
};

static void ReleaseMerge(struct Merge* pMerge)
{
    free(pMerge->pNew);
    free(pMerge->pLengths);
    free(pMerge->pBlock);
    free(pMerge->pTemp);
}

// The bytes really allocated behind a line table of cbSize bytes while the file is split:
// 2,048 entries at first, then half as many again at each move, in whole steps of 2,048.
// The table's size grows by 2,048 entries at a time, but its memory only moves when the
// size passes this room, so that a long file is not copied once per step where realloc
// copies. Half again rather than twice keeps the spare room small in a 32-bit address
// space.
static size_t TableRoom(size_t cbSize, size_t cbEntry)
{
    const size_t cbStep = 2048 * cbEntry;
    size_t cbRoom = cbStep;

    while (cbRoom < cbSize) {
        size_t cbMore = cbRoom / 2 / cbStep * cbStep;
        if (cbMore < cbStep)
            cbMore = cbStep;
        if (cbRoom > ((size_t)-1) - cbMore)
            return cbSize;
        cbRoom += cbMore;
    }
    return cbRoom;
}

// Moves the line table and the lengths beside it to blocks of cEntries entries each (the
// table first). 0, or -4 no memory: what moved serves, as large as it was or larger.
static int ResizeTable(struct Merge* pMerge, size_t cEntries)
{
    char** pGrown = (char**)realloc(pMerge->pBlock, cEntries * sizeof(char*));
    unsigned int* pLengths;

    if (pGrown == NULL)
        return -4;
    pMerge->pBlock = pGrown;
    pLengths = (unsigned int*)realloc(pMerge->pLengths, cEntries * sizeof(unsigned int));
    if (pLengths == NULL)
        return -4;
    pMerge->pLengths = pLengths;
    return 0;
}

// Reads the whole file open as fh, its size taken in 64 bits, and cuts its text into lines
// in place: the line table gets each non-empty line, its length beside it, and grows by
// 2,048 entries as soon as it is full. 0; -2 the file is of 2 GiB or more, or no memory for
// its bytes; -3 no text; -4 no memory for the table.
static int ReadAndCut(int fh, struct Merge* pMerge)
{
    const size_t cbEntry = sizeof(char*);
    DWORD dwHigh = 0;
    DWORD dwLow = GetFileSize((HANDLE)_get_osfhandle(fh), &dwHigh);
    long cbRead;
    char* pText;

    if ((dwLow == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) || dwHigh != 0 || dwLow > 0x7FFFFFFFu)
        return -2;
    pMerge->cbFile = dwLow;
    pMerge->pTemp = (char*)malloc(pMerge->cbFile + 128);
    if (pMerge->pTemp == NULL)
        return -2;
    cbRead = ReadAll(fh, pMerge->pTemp, pMerge->cbFile);
    if (cbRead <= 0 || (size_t)cbRead != pMerge->cbFile)
        return -3;
    pMerge->cbZ = TextLength(pMerge->iMode, pMerge->pTemp, pMerge->cbFile);
    pMerge->chAtZ = pMerge->pTemp[pMerge->cbZ];
    pMerge->pTemp[pMerge->cbZ] = '\0';
    if (pMerge->cbZ == 0)
        return -3;
    pMerge->cbText = ScanLength(pMerge->iMode, pMerge->pTemp);   // the text ends at a NUL too

    pMerge->dwBuffersize = 2048 * cbEntry;
    pMerge->pBlock = (char**)malloc(pMerge->dwBuffersize);
    if (pMerge->pBlock == NULL)
        return -4;
    pMerge->pLengths = (unsigned int*)malloc(pMerge->dwBuffersize / cbEntry * sizeof(unsigned int));
    if (pMerge->pLengths == NULL)
        return -4;
    pText = pMerge->pTemp;
    while (pText != NULL) {
        size_t cbLine;
        char* pLine = TextCutLine(pMerge->iMode, &pText, pMerge->pTemp + pMerge->cbText, &cbLine);
        if (cbLine == 0)
            continue;
        pMerge->pBlock[pMerge->LineCount] = pLine;
        pMerge->pLengths[pMerge->LineCount++] = (unsigned int)cbLine;   // the text is below 2 GiB
        if (pMerge->LineCount >= pMerge->dwBuffersize / cbEntry) {
            if (pMerge->dwBuffersize + 2048 * cbEntry > TableRoom(pMerge->dwBuffersize, cbEntry) &&
                ResizeTable(pMerge, TableRoom(pMerge->dwBuffersize + 2048 * cbEntry, cbEntry) / cbEntry) != 0)
                return -4;
            pMerge->dwBuffersize += 2048 * cbEntry;
        }
    }
    // The file's lines take at most the text's bytes and one more each (a line end becomes
    // CR LF), and two for the last line's end.
    pMerge->cbRoom = (unsigned long long)pMerge->cbText + pMerge->LineCount + 2;
    return 0;
}

// Adds the caller's strings to the table: at most count nodes of the chain, those with a
// string, each measured once, as it is put in. The table grows at most once more, to the
// final size and 4 entries to spare, or gives back the room grown while splitting. 0; -4 no
// memory; -6 a string too long for any file (its length beyond 32 bits).
static int GatherStrings(const struct lstHead* ptrHead, struct Merge* pMerge)
{
    const size_t cbEntry = sizeof(char*);
    const size_t cEntriesMax = ((size_t)-1) / sizeof(char*) - 4;
    const struct strAry* pNode;
    size_t cTaken = 0;
    int iWalked = 0;

    for (pNode = ptrHead->strListPtr; pNode != NULL && iWalked < ptrHead->count; pNode = pNode->ptr, ++iWalked)
        if (pNode->string != NULL)
            ++cTaken;
    if (cTaken > cEntriesMax - pMerge->LineCount)
        return -4;
    cTaken += pMerge->LineCount;
    if (cTaken > pMerge->dwBuffersize / cbEntry) {
        pMerge->dwBuffersize = (cTaken + 4) * cbEntry;
        if (ResizeTable(pMerge, cTaken + 4) != 0)
            return -4;
    } else if (cTaken > 0 && cTaken * cbEntry < TableRoom(pMerge->dwBuffersize, cbEntry)) {
        // The room grown while splitting goes back before the sort takes its own memory
        // (a block made smaller stays where it is; should it not, the larger one serves).
        ResizeTable(pMerge, cTaken);
    }
    iWalked = 0;
    for (pNode = ptrHead->strListPtr; pNode != NULL && iWalked < ptrHead->count && pMerge->LineCount < cTaken;
         pNode = pNode->ptr, ++iWalked) {
        if (pNode->string == NULL)
            continue;
        size_t cb = ScanLength(pMerge->iMode, pNode->string);
        if (cb != (unsigned int)cb)
            return -6;
        pMerge->cbRoom += TextSize(pMerge->iMode, pNode->string, cb) + 2;
        pMerge->pBlock[pMerge->LineCount] = pNode->string;
        pMerge->pLengths[pMerge->LineCount++] = (unsigned int)cb;
    }
    return 0;
}

// Sorts the table's entries by their strings, without regard to letter case, the lengths
// beside them moved with them.
static void SortLines(struct Merge* pMerge)
{
    FoldSort(pMerge->pBlock, pMerge->pLengths, pMerge->LineCount);
}

// Makes the new text, whole, so that its size is known before the file is touched; then the
// table goes, and the file's bytes are made whole again, the line ends put back where the
// lines were cut. 0; -4 no memory; -6 a text beyond what a file's size can be set to.
static int BuildText(struct Merge* pMerge)
{
    struct FileText fileText;

    pMerge->pNew = pMerge->cbRoom < (size_t)-1 ? (char*)malloc((size_t)pMerge->cbRoom) : NULL;
    if (pMerge->pNew == NULL)
        return -4;
    fileText.pStart = pMerge->pTemp;
    fileText.cb = pMerge->cbText;
    pMerge->cbNew = (size_t)(PutLines(pMerge->iMode, pMerge->pBlock, pMerge->pLengths, pMerge->LineCount, &fileText,
                                      pMerge->pNew) - pMerge->pNew);
    free(pMerge->pLengths);
    free(pMerge->pBlock);
    pMerge->pLengths = NULL;
    pMerge->pBlock = NULL;
    TextUncut(pMerge->iMode, pMerge->pTemp, pMerge->cbText);
    pMerge->pTemp[pMerge->cbZ] = pMerge->chAtZ;
    return pMerge->cbNew > 0x7FFFFFFFu ? -6 : 0;
}

// Writes the new text over the file, opened a second time for it (the file read, open as
// fhRead, and no other that took its name since), with the old bytes in the
// journal for as long as the file is torn; when no journal can be made, the file is
// rewritten all the same, without one. The journal's deletion is the moment the merge is
// done. 0; -5 the file cannot be opened again; -6 a write, the flush or the journal's
// deletion failed (the old bytes back, or left in the journal for the next call).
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

static int Rewrite(int fhRead, const struct TextPath* pPath, const struct TextPath* pJournal, struct Merge* pMerge)
{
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
    bJournal = JournalWrite(fh, pJournal, NULL, pMerge->pTemp, pMerge->cbFile, pMerge->pNew, pMerge->cbNew) == 0;
    rc = RewriteFile(fh, pMerge->pNew, (long)pMerge->cbNew, pMerge->pTemp, (long)pMerge->cbFile, &bBack);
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
// that ended halfway is undone first; then the file is read and cut into lines, the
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
