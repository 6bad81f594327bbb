// The journal of a file's old bytes (see journal.h for its name and format).
#include "platform.h"
#include "textfile.h"
#include "journal.h"

// The journal's header: its mark, the old size, the length held, the two sums.
#define JOURNAL_HEADER 32

// The two sums of the checksum, carried on from pSums over the cb bytes at p (a multiple of
// 4, but for the last piece that is summed).
static void SumWords(unsigned int* pSums, const char* p, size_t cb)
{
    unsigned int uA = pSums[0];
    unsigned int uB = pSums[1];
    size_t i;

    for (i = 0; i + 4 <= cb; i += 4) {
        const unsigned char* q = (const unsigned char*)p + i;
        uA += (unsigned int)q[0] | (unsigned int)q[1] << 8 | (unsigned int)q[2] << 16 | (unsigned int)q[3] << 24;
        uB += uA;
    }
    if (i < cb) {
        unsigned int w = 0;
        for (size_t k = 0; i + k < cb; ++k)
            w |= (unsigned int)(unsigned char)p[i + k] << (8 * k);
        uA += w;
        uB += uA;
    }
    pSums[0] = uA;
    pSums[1] = uB;
}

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

// The checksum of the header's first 24 bytes and the cbHeld bytes at pHeld, into bytes 24-31.
static void PutChecksum(unsigned char* pHeader, const char* pHeld, size_t cbHeld)
{
    unsigned int aSums[2] = {1, 0};

    SumWords(aSums, (const char*)pHeader, 24);
    SumWords(aSums, pHeld, cbHeld);
    PutNumber(pHeader + 24, aSums[0], 4);
    PutNumber(pHeader + 28, aSums[1], 4);
}

int JournalPathOf(const struct TextPath* pFile, struct TextPath* pJournal)
{
    const char szSuffix[] = ".skj";
    const size_t cchSuffix = sizeof szSuffix;   // the NUL with it
    const size_t cchPathMax = 260;              // MAX_PATH, the NUL included
    size_t cch;

    pJournal->pszName = NULL;
    pJournal->pwszName = NULL;
    cch = pFile->pszName != NULL ? strlen(pFile->pszName) : wcslen(pFile->pwszName);
    if (cch + cchSuffix > cchPathMax)
        return 0;   // a name that the system's calls do not all take: no journal
    if (pFile->pszName != NULL) {
        char* psz;
        psz = (char*)malloc(cch + cchSuffix);
        if (psz == NULL)
            return -1;
        memcpy(psz, pFile->pszName, cch);
        memcpy(psz + cch, szSuffix, cchSuffix);
        pJournal->pszName = psz;
    } else {
        wchar_t* pwsz;
        pwsz = (wchar_t*)malloc((cch + cchSuffix) * sizeof(wchar_t));
        if (pwsz == NULL)
            return -1;
        memcpy(pwsz, pFile->pwszName, cch * sizeof(wchar_t));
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

int JournalWrite(const struct TextPath* pJournal, const char* pOld, unsigned long long cbSize, size_t cbHeld)
{
    unsigned char aHeader[JOURNAL_HEADER];
    int fh;
    int bWritten;

    memcpy(aHeader, "SKJOURN1", 8);
    PutNumber(aHeader + 8, cbSize, 8);
    PutNumber(aHeader + 16, cbHeld, 8);
    PutChecksum(aHeader, pOld, cbHeld);
    fh = TextCreate(pJournal);
    if (fh == -1)
        return -1;
    bWritten = WriteAll(fh, (const char*)aHeader, sizeof aHeader) == 0 && WriteAll(fh, pOld, cbHeld) == 0 &&
               _commit(fh) == 0;
    if (_close(fh) != 0)
        bWritten = 0;
    if (!bWritten) {
        TextRemove(pJournal);
        return -1;
    }
    return 0;
}

// Reads the journal open as fhJournal. 1 when it is complete, its old size in *pcbSize and
// the bytes held, in a block that the caller frees, in *ppHeld (their length *pcbHeld); 0
// when it is incomplete; -1 when it cannot be read; -2 no memory for its bytes.
static int ReadJournal(int fhJournal, unsigned long long* pcbSize, char** ppHeld, size_t* pcbHeld)
{
    unsigned char aHeader[JOURNAL_HEADER];
    unsigned char aSums[8];
    DWORD dwHigh = 0;
    DWORD dwLow;
    unsigned long long cbJournal;
    unsigned long long cbHeld;
    long cbRead;
    char* pHeld;

    *ppHeld = NULL;
    dwLow = GetFileSize((HANDLE)_get_osfhandle(fhJournal), &dwHigh);
    if (dwLow == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
        return -1;
    cbJournal = (unsigned long long)dwHigh << 32 | dwLow;
    cbRead = ReadAll(fhJournal, (char*)aHeader, sizeof aHeader);
    if (cbRead < 0)
        return -1;
    if (cbRead < JOURNAL_HEADER || memcmp(aHeader, "SKJOURN1", 8) != 0)
        return 0;
    *pcbSize = GetNumber(aHeader + 8, 8);
    cbHeld = GetNumber(aHeader + 16, 8);
    if (cbHeld > *pcbSize || *pcbSize > 0x7FFFFFFFu || cbJournal != JOURNAL_HEADER + cbHeld)
        return 0;
    pHeld = (char*)malloc((size_t)cbHeld + 1);
    if (pHeld == NULL)
        return -2;
    cbRead = ReadAll(fhJournal, pHeld, (size_t)cbHeld);
    if (cbRead < 0) {
        free(pHeld);
        return -1;
    }
    memcpy(aSums, aHeader + 24, sizeof aSums);
    PutChecksum(aHeader, pHeld, (size_t)cbHeld);
    if ((unsigned long long)cbRead != cbHeld || memcmp(aSums, aHeader + 24, sizeof aSums) != 0) {
        free(pHeld);
        return 0;
    }
    *ppHeld = pHeld;
    *pcbHeld = (size_t)cbHeld;
    return 1;
}

int JournalRestore(int fh, const struct TextPath* pJournal)
{
    int fhJournal = TextOpen(pJournal, _O_RDONLY);
    unsigned long long cbSize = 0;
    char* pHeld;
    size_t cbHeld = 0;
    int rc;

    if (fhJournal == -1)
        return 0;   // no journal: the last call ended whole
    rc = ReadJournal(fhJournal, &cbSize, &pHeld, &cbHeld);
    _close(fhJournal);
    if (rc < 0)
        return rc;
    if (rc == 1) {
        int bBack = _lseek(fh, 0, SEEK_SET) == 0 && WriteAll(fh, pHeld, cbHeld) == 0 &&
                    _chsize(fh, (long)cbSize) == 0 && _commit(fh) == 0 && _lseek(fh, 0, SEEK_SET) == 0;
        free(pHeld);
        if (!bBack)
            return -1;
    }
    return TextRemove(pJournal) == 0 ? 0 : -1;
}

int JournalRemove(const struct TextPath* pJournal)
{
    return TextRemove(pJournal);
}
