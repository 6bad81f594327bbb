// mergefiles: folds the caller's list of strings into a text file of lines and writes the
// lines back sorted without regard to letter case; of two neighbours that compare equal only
// the first is written. The new text is made whole in memory, and the file is rewritten in
// place, so that it keeps its identity (its attributes, security, links, and the name it is
// known by); the space for a longer text is taken before the first byte is overwritten, and
// should a write fail later the old bytes go back, so that a failure leaves the file as it
// was.
#include "platform.h"
#include "setupkit.h"
#include "foldsort.h"
#include "textfile.h"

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

// The length of entry i's string: from pLengths when there is one.
static size_t LineLength(char** pBlock, const unsigned int* pLengths, size_t i)
{
    return pLengths != NULL ? pLengths[i] : strlen(pBlock[i]);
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
// (_stricmp, in the fold of the sort). pLengths, when not null, holds the strings' lengths
// in the same order: the strings lie anywhere in memory now, and with their lengths at hand
// a string is read only to be copied, or compared with a neighbour of its length. The end of
// the text.
static char* PutLines(char** pBlock, const unsigned int* pLengths, size_t n, const struct FileText* pFile, char* pOut)
{
    size_t i = 0;
    size_t cbLine = n > 0 ? LineLength(pBlock, pLengths, 0) : 0;
    volatile unsigned int uTouched = 0;   // kept, so that the touching reads are made

    while (i < n) {
        const char* pLine = pBlock[i];
        if (InFileText(pFile, pLine)) {   // a line of the file: no LF in it
            memcpy(pOut, pLine, cbLine);
            pOut[cbLine] = '\r';
            pOut[cbLine + 1] = '\n';
            pOut += cbLine + 2;
        } else {
            pOut = TextPutLine(pOut, pLine, cbLine);
        }
        if (i + 1 == n)
            break;
        if (i % 32 == 0 && pLengths != NULL)
            uTouched += TouchLines(pBlock, pLengths, i + 1, n - i - 1 < 32 ? n - i - 1 : 32);
        // Equal strings are of equal length: only then are the bytes compared.
        size_t cbNext = LineLength(pBlock, pLengths, i + 1);
        if (cbNext == cbLine && FoldEqual(pLine, pBlock[i + 1], cbLine)) {
            i += 2;
            cbLine = i < n ? LineLength(pBlock, pLengths, i) : 0;
        } else {
            i += 1;
            cbLine = cbNext;
        }
    }
    (void)uTouched;
    return pOut;
}

// Puts the old bytes back after a failed rewrite: from the start, the file cut to their
// length (also when nothing was written: the growth goes), flushed. The file is closed; -6.
static int RestoreFile(int fh, const char* pOld, long cbOld)
{
    if (_lseek(fh, 0, SEEK_SET) == 0)
        WriteAll(fh, pOld, (size_t)cbOld);
    _chsize(fh, cbOld);
    _commit(fh);
    _close(fh);
    return -6;
}

// Rewrites the file open as fh with the cbNew bytes at pNew. The old bytes are read first,
// for the way back. A longer text takes its space first: the file grows to cbNew bytes before
// a byte is overwritten, so that a full disk shows while the file is still as it was. Then
// the rest of the new bytes are written from the start, the file is cut to their length and flushed. The
// file is closed. 0; -4 no memory for the old bytes and -5 they cannot be read (the file
// untouched); -6 the space cannot be had or a write or the flush fails (the old bytes back).
static int RewriteFile(int fh, const char* pNew, long cbNew)
{
    long cbOld = _filelength(fh);
    char* pOld;
    int rc = 0;

    if (cbOld < 0) {
        _close(fh);
        return -5;
    }
    pOld = (char*)malloc((size_t)cbOld + 1);
    if (pOld == NULL) {
        _close(fh);
        return -4;
    }
    if (ReadAll(fh, pOld, (size_t)cbOld) != cbOld) {
        free(pOld);
        _close(fh);
        return -5;
    }
    // The growth is then filled with the new text's own last bytes, still before a byte of
    // the old text is overwritten: a size change may leave a hole that takes no space (Wine's
    // does), and a write cannot.
    if (cbNew > cbOld && (_chsize(fh, cbNew) != 0 || _lseek(fh, cbOld, SEEK_SET) != cbOld ||
                          WriteAll(fh, pNew + cbOld, (size_t)(cbNew - cbOld)) != 0)) {
        _chsize(fh, cbOld);   // whatever part of the growth was made goes again
        _close(fh);
        free(pOld);
        return -6;
    }
    if (_lseek(fh, 0, SEEK_SET) != 0 || WriteAll(fh, pNew, (size_t)(cbNew < cbOld ? cbNew : cbOld)) != 0 ||
        (cbNew < cbOld && _chsize(fh, cbNew) != 0) || _commit(fh) != 0) {
        rc = RestoreFile(fh, pOld, cbOld);
    } else {
        // Once flushed the new bytes are in the file: a failing close cannot take them back.
        _close(fh);
    }
    free(pOld);
    return rc;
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

// The merge of the list into the named file.
static int MergeFile(const struct lstHead* ptrHead, const struct TextPath* pPath)
{
    const size_t cbEntry = sizeof(char*);
    const size_t cEntriesMax = ((size_t)-1) / sizeof(char*) - 4;
    int fh;
    long lFilesize;
    char* pTemp;
    long cbRead;
    size_t cbText;
    char** pBlock;
    char** pGrown;
    unsigned int* pLengths;   // the sorted strings' lengths, or null
    struct FileText fileText;
    size_t dwBuffersize;   // the line table's size in bytes
    size_t LineCount;
    size_t cTaken;
    int iWalked;
    struct strAry* pNode;
    char* pText;
    unsigned long long cbRoom;   // room for the new text: at least the bytes it takes
    char* pNew;
    size_t cbNew;
    int rc;

    fh = TextOpen(pPath, _O_RDWR);
    if (fh == -1)
        return -1;
    lFilesize = _filelength(fh);
    if (lFilesize < 0 || (unsigned long)lFilesize > 0x7FFFFFFFul) {
        _close(fh);
        return -2;
    }
    pTemp = (char*)malloc((size_t)lFilesize + 128);
    if (pTemp == NULL) {
        _close(fh);
        return -2;
    }
    cbRead = ReadAll(fh, pTemp, (size_t)lFilesize);
    _close(fh);
    cbText = cbRead > 0 ? TextLength(pTemp, (size_t)cbRead) : 0;
    if (cbText == 0) {
        free(pTemp);
        return -3;
    }
    pTemp[cbText] = '\0';

    // The line table: file lines cut in place, empty ones passed over; the table grows by
    // 2,048 entries as soon as it is full.
    dwBuffersize = 2048 * cbEntry;
    pBlock = (char**)malloc(dwBuffersize);
    if (pBlock == NULL) {
        free(pTemp);
        return -4;
    }
    LineCount = 0;
    pText = pTemp;
    while (pText != NULL) {
        size_t cbLine;
        char* pLine = TextCutLine(&pText, &cbLine);
        if (cbLine == 0)
            continue;
        pBlock[LineCount++] = pLine;
        if (LineCount >= dwBuffersize / cbEntry) {
            if (dwBuffersize + 2048 * cbEntry > TableRoom(dwBuffersize, cbEntry)) {
                pGrown = (char**)realloc(pBlock, TableRoom(dwBuffersize + 2048 * cbEntry, cbEntry));
                if (pGrown == NULL) {
                    free(pBlock);
                    free(pTemp);
                    return -4;
                }
                pBlock = pGrown;
            }
            dwBuffersize += 2048 * cbEntry;
        }
    }

    // The file's lines take at most the text's bytes and one more each (a line end becomes
    // CR LF), and two for the last line's end.
    cbRoom = (unsigned long long)cbText + LineCount + 2;

    // The caller's strings: at most count nodes of the chain, those with a string. The table
    // grows at most once more, to the final size and 4 entries to spare.
    cTaken = 0;
    iWalked = 0;
    for (pNode = ptrHead->strListPtr; pNode != NULL && iWalked < ptrHead->count; pNode = pNode->ptr, ++iWalked) {
        if (pNode->string != NULL) {
            ++cTaken;
            cbRoom += TextSize(pNode->string, strlen(pNode->string)) + 2;
        }
    }
    if (cTaken > cEntriesMax - LineCount) {
        free(pBlock);
        free(pTemp);
        return -4;
    }
    if (LineCount + cTaken > dwBuffersize / cbEntry) {
        dwBuffersize = (LineCount + cTaken + 4) * cbEntry;
        pGrown = (char**)realloc(pBlock, dwBuffersize);
        if (pGrown == NULL) {
            free(pBlock);
            free(pTemp);
            return -4;
        }
        pBlock = pGrown;
    } else if (LineCount + cTaken > 0 && (LineCount + cTaken) * cbEntry < TableRoom(dwBuffersize, cbEntry)) {
        // The room grown while splitting goes back before the sort takes its own memory
        // (a block made smaller stays where it is; should it not, the larger one serves).
        pGrown = (char**)realloc(pBlock, (LineCount + cTaken) * cbEntry);
        if (pGrown != NULL)
            pBlock = pGrown;
    }
    iWalked = 0;
    cTaken += LineCount;
    for (pNode = ptrHead->strListPtr; pNode != NULL && iWalked < ptrHead->count && LineCount < cTaken;
         pNode = pNode->ptr, ++iWalked)
        if (pNode->string != NULL)
            pBlock[LineCount++] = pNode->string;

    pLengths = FoldSort(pBlock, LineCount);

    // The new text, whole, so that its size is known before the file is touched; then the
    // lines and their table go, to make room for the old bytes.
    pNew = cbRoom < (size_t)-1 ? (char*)malloc((size_t)cbRoom) : NULL;
    if (pNew == NULL) {
        free(pLengths);
        free(pBlock);
        free(pTemp);
        return -4;
    }
    fileText.pStart = pTemp;
    fileText.cb = cbText;
    cbNew = (size_t)(PutLines(pBlock, pLengths, LineCount, &fileText, pNew) - pNew);
    free(pLengths);
    free(pBlock);
    free(pTemp);
    if (cbNew > 0x7FFFFFFFu) {   // beyond what the file's size can be set to
        free(pNew);
        return -6;
    }

    fh = TextOpen(pPath, _O_RDWR);
    if (fh == -1) {
        free(pNew);
        return -5;
    }
    rc = RewriteFile(fh, pNew, (long)cbNew);
    free(pNew);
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
        BOOL bDefault = FALSE;
        int cb;
        ++cNodes;
        if (pNode->string == NULL)
            continue;
        cb = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, pNode->string, -1, NULL, 0, NULL, &bDefault);
        if (cb <= 0)
            return GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? -4 : -7;
        if (bDefault)
            return -7;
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
        int cb = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, pNode->string, -1, pAt,
                                     (int)(cbStrings - (size_t)(pAt - (*ppBlock + cbNodes))), NULL, NULL);
        if (cb <= 0) {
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
