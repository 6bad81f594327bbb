// mergefiles: folds the caller's list of strings into a text file of lines and writes the
// lines back sorted without regard to letter case; of two neighbours that compare equal only
// the first is written. The merged lines go to a new file in the same folder, which takes the
// old file's place only once every write has succeeded, so a failure leaves the old lines as
// they were.
#include "platform.h"
#include "setupkit.h"

// The order of the merge, and its test for equal lines: _stricmp of the strings that two
// line-table entries hold.
static int __cdecl compare(const void* elem1, const void* elem2)
{
    const char* str1 = *(char* const*)elem1;
    const char* str2 = *(char* const*)elem2;
    return _stricmp(str1, str2);
}

// The letter folding of _stricmp in the run-time's default locale: A to Z become a to z.
static unsigned int Folded(const char* psz, size_t iAt)
{
    unsigned int c = (unsigned char)psz[iAt];
    return c - 'A' < 26u ? c + ('a' - 'A') : c;
}

// Sorts n entries whose strings are known to agree, folded, in their first iDepth bytes:
// straight insertion, comparing from there on.
static void InsertionSort(char** pEntries, size_t n, size_t iDepth)
{
    for (size_t i = 1; i < n; ++i) {
        char* pMoving = pEntries[i];
        size_t j = i;
        while (j > 0) {
            const char* pPrev = pEntries[j - 1];
            size_t k = iDepth;
            while (Folded(pPrev, k) == Folded(pMoving, k) && pPrev[k] != '\0')
                ++k;
            if (Folded(pPrev, k) <= Folded(pMoving, k))
                break;
            pEntries[j] = pEntries[j - 1];
            --j;
        }
        pEntries[j] = pMoving;
    }
}

// The sort: ascending in the order of compare, equal entries in no fixed order. A three-way
// radix quicksort on the folded bytes: the entries are split by their byte at iDepth into
// smaller, equal and greater ones, and the equal ones go on with the next byte (unless that
// byte ended them all). The two smaller of the three groups are sorted by a call of their
// own and the largest by the loop, so calls nest at most log2(n) deep.
static void SortEntries(char** pEntries, size_t n, size_t iDepth)
{
    while (n > 1) {
        if (n < 12) {
            InsertionSort(pEntries, n, iDepth);
            return;
        }
        // The pivot: the median of the first, middle and last entries' bytes.
        unsigned int a = Folded(pEntries[0], iDepth);
        unsigned int b = Folded(pEntries[n / 2], iDepth);
        unsigned int c = Folded(pEntries[n - 1], iDepth);
        unsigned int uPivot = a < b ? (b < c ? b : (a < c ? c : a)) : (a < c ? a : (b < c ? c : b));
        size_t iLess = 0, i = 0, iGreater = n;
        while (i < iGreater) {
            unsigned int u = Folded(pEntries[i], iDepth);
            char* pSwap = pEntries[i];
            if (u < uPivot) {
                pEntries[i++] = pEntries[iLess];
                pEntries[iLess++] = pSwap;
            } else if (u > uPivot) {
                pEntries[i] = pEntries[--iGreater];
                pEntries[iGreater] = pSwap;
            } else {
                ++i;
            }
        }
        size_t cLess = iLess, cEqual = iGreater - iLess, cGreater = n - iGreater;
        char** pEqual = pEntries + iLess;
        char** pGreater = pEntries + iGreater;
        if (uPivot == 0)   // the equal ones have ended: they are equal throughout
            cEqual = 0;
        if (cEqual >= cLess && cEqual >= cGreater) {
            SortEntries(pEntries, cLess, iDepth);
            SortEntries(pGreater, cGreater, iDepth);
            pEntries = pEqual;
            n = cEqual;
            ++iDepth;
        } else if (cLess >= cGreater) {
            SortEntries(pEqual, cEqual, iDepth + 1);
            SortEntries(pGreater, cGreater, iDepth);
            n = cLess;
        } else {
            SortEntries(pEntries, cLess, iDepth);
            SortEntries(pEqual, cEqual, iDepth + 1);
            pEntries = pGreater;
            n = cGreater;
        }
    }
}

// A line-table entry with the first 8 bytes of its string, folded, as one number (the first
// byte highest, zeros after the string's end): numbers in ascending order are strings in
// ascending order, and equal numbers are equal strings unless all 8 bytes are in use.
struct KeyedEntry {
    unsigned long long ullKey;
    char* pString;
};

// Gives each entry the number of its string's 8 bytes from iDepth on (the strings are known
// to be longer than iDepth bytes).
static void MakeKeys(KeyedEntry* pA, size_t n, size_t iDepth)
{
    for (size_t i = 0; i < n; ++i) {
        const char* psz = pA[i].pString + iDepth;
        if (i + 16 < n)
            __builtin_prefetch(pA[i + 16].pString + iDepth);
        unsigned long long ullKey = 0;
        int k = 0;
        while (k < 8 && psz[k] != '\0') {
            ullKey = (ullKey << 8) | Folded(psz, (size_t)k);
            ++k;
        }
        if (k == 0)
            ullKey = 0;
        else if (k < 8)
            ullKey <<= 8 * (8 - k);   // zeros after the end
        pA[i].ullKey = ullKey;
    }
}

// Sorts the n entries of pA, whose strings agree in their first iDepth bytes and whose
// numbers (of the 8 bytes from iDepth) agree above byte iByte (7: the highest), and puts
// their strings in order into pOut; pScratch has room for n entries. Byte by byte from the
// highest: each step spreads the entries over 256 groups, which soon fit in the cache; the
// largest group goes on in the loop and the others in calls of their own, so calls nest at
// most log2(n) deep. Entries whose numbers all tie with the 8 bytes in use get the numbers
// of their next 8 bytes; small groups are sorted by straight insertion.
static void SortKeyed(KeyedEntry* pA, KeyedEntry* pScratch, size_t n, size_t iDepth, int iByte, char** pOut)
{
    size_t aCount[256];
    size_t i;

    for (;;) {
        while (n >= 32 && iByte >= 0) {
            memset(aCount, 0, sizeof aCount);
            for (i = 0; i < n; ++i)
                ++aCount[(pA[i].ullKey >> (8 * iByte)) & 0xFF];
            if (aCount[(pA[0].ullKey >> (8 * iByte)) & 0xFF] != n)
                break;
            --iByte;   // a byte that all of them share
        }
        if (n < 32)
            break;
        if (iByte < 0) {   // all the numbers are equal
            if ((pA[0].ullKey & 0xFF) == 0) {   // and the strings ended: equal throughout
                for (i = 0; i < n; ++i)
                    pOut[i] = pA[i].pString;
                return;
            }
            iDepth += 8;
            MakeKeys(pA, n, iDepth);
            iByte = 7;
            continue;
        }
        size_t aStart[256];
        size_t iStart = 0;
        size_t iLargest = 0;
        int iDigit;
        for (iDigit = 0; iDigit < 256; ++iDigit) {
            aStart[iDigit] = iStart;
            iStart += aCount[iDigit];
            if (aCount[iDigit] > aCount[iLargest])
                iLargest = (size_t)iDigit;
        }
        for (i = 0; i < n; ++i)
            pScratch[aStart[(pA[i].ullKey >> (8 * iByte)) & 0xFF]++] = pA[i];
        for (iDigit = 0, iStart = 0; iDigit < 256; iStart += aCount[iDigit], ++iDigit)
            if (aCount[iDigit] > 0 && (size_t)iDigit != iLargest)
                SortKeyed(pScratch + iStart, pA + iStart, aCount[iDigit], iDepth, iByte - 1, pOut + iStart);
        iStart = aStart[iLargest] - aCount[iLargest];
        KeyedEntry* pSwap = pA;
        pA = pScratch + iStart;
        pScratch = pSwap + iStart;
        pOut += iStart;
        n = aCount[iLargest];
        --iByte;
    }
    for (i = 1; i < n; ++i) {
        KeyedEntry moving = pA[i];
        size_t j = i;
        while (j > 0 && pA[j - 1].ullKey > moving.ullKey) {
            pA[j] = pA[j - 1];
            --j;
        }
        pA[j] = moving;
    }
    for (i = 0; i < n; ++i)
        pOut[i] = pA[i].pString;
    for (i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && pA[j].ullKey == pA[i].ullKey)
            ++j;
        if (j - i > 1 && (pA[i].ullKey & 0xFF) != 0)
            SortEntries(pOut + i, j - i, iDepth + 8);
        i = j;
    }
}

// The sort of the line table: each entry gets the number of its string's first 8 bytes, and
// the entries are sorted by these (SortKeyed), so that the strings themselves are seldom
// visited. Without memory for the numbers the entries are sorted in place.
static void SortLines(char** pBlock, size_t n)
{
    KeyedEntry* pKeys;
    size_t i;

    if (n < 64 || n > ((size_t)-1) / (2 * sizeof(KeyedEntry))) {
        SortEntries(pBlock, n, 0);
        return;
    }
    pKeys = (KeyedEntry*)malloc(2 * n * sizeof(KeyedEntry));
    if (pKeys == NULL) {
        SortEntries(pBlock, n, 0);
        return;
    }
    for (i = 0; i < n; ++i)
        pKeys[i].pString = pBlock[i];
    MakeKeys(pKeys, n, 0);
    SortKeyed(pKeys, pKeys + n, n, 0, 7, pBlock);
    free(pKeys);
}

// Hands cb bytes to _write in pieces that its count can carry; 0, or -1 when a write fails
// or writes less than it was given.
static int WriteAll(int fh, const char* pData, size_t cb)
{
    while (cb > 0) {
        unsigned int cbPiece = cb > 0x10000000u ? 0x10000000u : (unsigned int)cb;
        if (_write(fh, pData, cbPiece) != (int)cbPiece)
            return -1;
        pData += cbPiece;
        cb -= cbPiece;
    }
    return 0;
}

// The write-out: each entry followed by LF (the text mode of fh puts CR LF into the file);
// after an entry is written, its successor is passed over when it compares equal to it.
// The lines are gathered into large writes. 0, or -1 when a write fails.
static int WriteLines(int fh, char** pBlock, size_t LineCount)
{
    char szBuffer[16384];
    size_t cbUsed = 0;
    size_t i = 0;

    size_t cbLine = LineCount > 0 ? strlen(pBlock[0]) : 0;
    while (i < LineCount) {
        const char* pLine = pBlock[i];
        size_t cbCopy = cbLine;
        if (cbUsed + cbCopy + 1 > sizeof szBuffer) {
            if (WriteAll(fh, szBuffer, cbUsed) != 0)
                return -1;
            cbUsed = 0;
            if (cbCopy + 1 > sizeof szBuffer) {   // a long line goes by itself
                if (WriteAll(fh, pLine, cbCopy) != 0)
                    return -1;
                cbCopy = 0;
            }
        }
        memcpy(szBuffer + cbUsed, pLine, cbCopy);
        cbUsed += cbCopy;
        szBuffer[cbUsed++] = '\n';
        if (i + 1 == LineCount)
            break;
        // The strings lie anywhere in memory now: ask for one a few lines ahead.
        if (i + 16 < LineCount)
            __builtin_prefetch(pBlock[i + 16]);
        // Equal strings are of equal length: only then is compare asked.
        size_t cbNext = strlen(pBlock[i + 1]);
        if (cbNext == cbLine && compare(&pBlock[i], &pBlock[i + 1]) == 0) {
            i += 2;
            cbLine = i < LineCount ? strlen(pBlock[i]) : 0;
        } else {
            i += 1;
            cbLine = cbNext;
        }
    }
    return WriteAll(fh, szBuffer, cbUsed);
}

// Writes the lines to a new file in the file's folder and puts it in the file's place.
// fhTest is the second open of the file, the proof that it may still be rewritten; it is
// closed before the replace. 0; -5 when the new file cannot be made or the replace is
// refused (the old file as it was, the new one removed); -6 when a write or the flush fails
// (likewise).
static int RewriteFile(const char* szNewfile, int fhTest, char** pBlock, size_t LineCount)
{
    char szFolder[MAX_PATH];
    char szTempName[MAX_PATH];
    char* pFilePart = NULL;
    DWORD cchFolder;
    int fhNew;
    int rc;

    cchFolder = GetFullPathNameA(szNewfile, MAX_PATH, szFolder, &pFilePart);
    if (cchFolder == 0 || cchFolder >= MAX_PATH || pFilePart == NULL) {
        _close(fhTest);
        return -5;
    }
    *pFilePart = '\0';   // the folder, with its separator
    if (GetTempFileNameA(szFolder, "mrg", 0, szTempName) == 0) {
        _close(fhTest);
        return -5;
    }
    fhNew = _open(szTempName, _O_WRONLY | _O_TRUNC | _O_TEXT);
    if (fhNew == -1) {
        DeleteFileA(szTempName);
        _close(fhTest);
        return -5;
    }

    rc = WriteLines(fhNew, pBlock, LineCount) == 0 ? 0 : -6;
    if (rc == 0 && _commit(fhNew) != 0)
        rc = -6;
    if (_close(fhNew) != 0)
        rc = -6;
    _close(fhTest);
    if (rc != 0) {
        DeleteFileA(szTempName);
        return rc;
    }

    if (MoveFileExA(szTempName, szNewfile, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    if (GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) {
        DeleteFileA(szTempName);
        return -5;
    }
    // The 95/98/Me family has no replacing rename: the old file goes first. Should the new
    // one then not take its name, it is kept: it holds every line.
    if (!DeleteFileA(szNewfile)) {
        DeleteFileA(szTempName);
        return -5;
    }
    if (!MoveFileA(szTempName, szNewfile))
        return -5;
    return 0;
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

extern "C" int SKAPI mergefiles(struct lstHead* ptrHead, char* szNewfile)
{
    const size_t cbEntry = sizeof(char*);
    const size_t cEntriesMax = ((size_t)-1) / sizeof(char*) - 4;
    int fh;
    long lFilesize;
    char* pTemp;
    int cbRead;
    char** pBlock;
    char** pGrown;
    size_t dwBuffersize;   // the line table's size in bytes
    size_t LineCount;
    size_t cTaken;
    int iWalked;
    struct strAry* pNode;
    char* pText;
    int rc;

    if (ptrHead == NULL || szNewfile == NULL)
        return -1;

    fh = _open(szNewfile, _O_RDWR | _O_TEXT);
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
    cbRead = _read(fh, pTemp, (unsigned int)lFilesize);
    _close(fh);
    if (cbRead <= 0) {
        free(pTemp);
        return -3;
    }
    pTemp[cbRead] = '\0';

    // The line table: file lines cut in place at LF, empty ones passed over; the table grows
    // by 2,048 entries as soon as it is full.
    dwBuffersize = 2048 * cbEntry;
    pBlock = (char**)malloc(dwBuffersize);
    if (pBlock == NULL) {
        free(pTemp);
        return -4;
    }
    LineCount = 0;
    pText = pTemp;
    for (;;) {
        while (*pText == '\n')
            ++pText;
        if (*pText == '\0')
            break;
        pBlock[LineCount++] = pText;
        pText = strchr(pText, '\n');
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
        if (pText == NULL)
            break;
        *pText++ = '\0';
    }

    // The caller's strings: at most count nodes of the chain, those with a string. The table
    // grows at most once more, to the final size and 4 entries to spare.
    cTaken = 0;
    iWalked = 0;
    for (pNode = ptrHead->strListPtr; pNode != NULL && iWalked < ptrHead->count; pNode = pNode->ptr, ++iWalked)
        if (pNode->string != NULL)
            ++cTaken;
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
    }
    iWalked = 0;
    cTaken += LineCount;
    for (pNode = ptrHead->strListPtr; pNode != NULL && iWalked < ptrHead->count && LineCount < cTaken;
         pNode = pNode->ptr, ++iWalked)
        if (pNode->string != NULL)
            pBlock[LineCount++] = pNode->string;

    SortLines(pBlock, LineCount);

    fh = _open(szNewfile, _O_RDWR | _O_TEXT);
    if (fh == -1) {
        free(pBlock);
        free(pTemp);
        return -5;
    }
    rc = RewriteFile(szNewfile, fh, pBlock, LineCount);
    free(pBlock);
    free(pTemp);
    return rc;
}
