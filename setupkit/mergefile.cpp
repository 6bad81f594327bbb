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

    while (i < LineCount) {
        const char* pLine = pBlock[i];
        size_t cbLine = strlen(pLine);
        if (cbUsed + cbLine + 1 > sizeof szBuffer) {
            if (WriteAll(fh, szBuffer, cbUsed) != 0)
                return -1;
            cbUsed = 0;
            if (cbLine + 1 > sizeof szBuffer) {
                if (WriteAll(fh, pLine, cbLine) != 0)
                    return -1;
                cbLine = 0;
            }
        }
        memcpy(szBuffer + cbUsed, pLine, cbLine);
        cbUsed += cbLine;
        szBuffer[cbUsed++] = '\n';
        if (i + 1 == LineCount)
            break;
        if (compare(&pBlock[i], &pBlock[i + 1]) == 0)
            i += 2;
        else
            i += 1;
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
            pGrown = (char**)realloc(pBlock, dwBuffersize + 2048 * cbEntry);
            if (pGrown == NULL) {
                free(pBlock);
                free(pTemp);
                return -4;
            }
            pBlock = pGrown;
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

    qsort(pBlock, LineCount, cbEntry, compare);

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
