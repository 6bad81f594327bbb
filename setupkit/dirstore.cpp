// The directory set of CountDir, its store: the packed name block, the table's growth, and
// whether a new directory's parent needs a lookup, once for each directory stored, built for
// size (the hot path is in dirset.cpp). The block grows a chunk at a time, and no chunk moves.
#include "platform.h"
#include "scan.h"
#include "dirset.h"

// Appends pNewPath (n characters, at most 259) with its terminator. Where fewer than n + 2
// bytes are free in the chunk, the entry goes to a new chunk: the spare block where there is
// one (it has 8 KiB at least), else a new one; 0 when stored, -2 when no chunk can be had
// (then the record and the block are as they were).
static int addPathToNameBuffer(const char* pNewPath, DWORD n, struct _NameBuf* pNameBuffer)
{
    char* pEntry;

    if (pNameBuffer->left <= n) {
        char* pNew = pNameBuffer->pSpare;
        DWORD dwChunk = pNameBuffer->cbSpare;
        if (pNameBuffer->cChunks == NAME_CHUNKS)
            return -2;
        if (pNew == NULL) {
            DWORD dwSize = pNameBuffer->size;
            dwChunk = dwSize < (1u << 20) ? 2 * dwSize : dwSize + dwSize / 2 / 4096 * 4096;
            if (dwChunk > 0x7FFFFFFFu)
                return -2;
            pNew = (char*)malloc(dwChunk);
            if (pNew == NULL)
                return -2;
            pNameBuffer->size = dwChunk;
        }
        pNameBuffer->pSpare = NULL;
        pNameBuffer->cbSpare = 0;
        pNameBuffer->apChunks[pNameBuffer->cChunks++] = pNew;
        pNameBuffer->pStart = pNew;
        pNameBuffer->cbUsed = 0;
        pNameBuffer->left = dwChunk - 1;
    }
    pEntry = pNameBuffer->pStart + pNameBuffer->cbUsed;
    memcpy(pEntry, pNewPath, n);
    pEntry[n] = '\0';
    pNameBuffer->cbUsed += n + 1;
    pNameBuffer->left -= n + 1;
    pNameBuffer->cbEntryCount += 1;
    return 0;
}

// The entry stored last, of n characters.
static const char* lastEntry(const struct _NameBuf* pNameBuffer, DWORD n)
{
    return pNameBuffer->pStart + pNameBuffer->cbUsed - (n + 1);
}

int DirSetOpen(struct DirSet* pSet, int iScan)
{
    pSet->iScan = iScan;
    pSet->nameBuffer.pStart = (char*)malloc(4096);
    if (pSet->nameBuffer.pStart == NULL)
        return -2;
    pSet->nameBuffer.cbUsed = 0;
    pSet->nameBuffer.size = 4096;
    pSet->nameBuffer.left = 4095;
    pSet->nameBuffer.cChunks = 1;
    pSet->nameBuffer.apChunks[0] = pSet->nameBuffer.pStart;
    pSet->nameBuffer.cbEntryCount = 0;
    pSet->nameBuffer.pSpare = NULL;
    pSet->nameBuffer.cbSpare = 0;
    pSet->cSlots = 1024;
    pSet->dwShift = 32 - 10;
    pSet->lpSlots = (struct EntrySlot*)malloc(pSet->cSlots * sizeof(struct EntrySlot));
    if (pSet->lpSlots == NULL) {
        free(pSet->nameBuffer.pStart);
        return -2;
    }
    memset(pSet->lpSlots, 0, pSet->cSlots * sizeof(struct EntrySlot));
    pSet->pLast = NULL;
    pSet->cbLast = 0;
    pSet->dwParents = 0;
    return 0;
}

void DirSetClose(struct DirSet* pSet)
{
    DWORD i;

    free(pSet->lpSlots);
    for (i = 0; i < pSet->nameBuffer.cChunks; i++)
        free(pSet->nameBuffer.apChunks[i]);
    free(pSet->nameBuffer.pSpare);
}

DWORD DirSetCount(const struct DirSet* pSet)
{
    return pSet->nameBuffer.cbEntryCount;
}

// Fills the first free slot from the one that dwKey picks in a table of 2 ** (32 - dwShift)
// slots with an entry of the block.
static void placeEntry(struct EntrySlot* lpSlots, DWORD dwShift, DWORD dwKey, const char* pText)
{
    DWORD dwMask = 0xFFFFFFFFu >> dwShift;
    DWORD dwSlot = dwKey >> dwShift;

    while (lpSlots[dwSlot].dwKey != 0)
        dwSlot = (dwSlot + 1) & dwMask;
    lpSlots[dwSlot].pText = pText;
    lpSlots[dwSlot].dwKey = dwKey;
}

// The table at 2 ** dwBits slots, more than it has, the entries placed anew by their keys, its
// old block kept as the name block's spare where it has none; 0 when done, -2 when the memory
// cannot be had (then the set is as it was).
static int growTable(struct DirSet* pSet, DWORD dwBits)
{
    struct EntrySlot* lpSlots;
    DWORD cSlots;
    DWORD i;

    if (dwBits > 28 || ((size_t)1 << dwBits) > 0x7FFFFFFFu / sizeof(struct EntrySlot))
        return -2;
    cSlots = 1u << dwBits;
    lpSlots = (struct EntrySlot*)malloc(cSlots * sizeof(struct EntrySlot));
    if (lpSlots == NULL)
        return -2;
    memset(lpSlots, 0, cSlots * sizeof(struct EntrySlot));
    for (i = 0; i < pSet->cSlots; i++) {
        const struct EntrySlot* pSlot = &pSet->lpSlots[i];
        if (pSlot->dwKey != 0)
            placeEntry(lpSlots, 32 - dwBits, pSlot->dwKey, pSlot->pText);
    }
    if (pSet->nameBuffer.pSpare == NULL) {
        pSet->nameBuffer.pSpare = (char*)pSet->lpSlots;
        pSet->nameBuffer.cbSpare = pSet->cSlots * sizeof(struct EntrySlot);
    } else {
        free(pSet->lpSlots);
    }
    pSet->lpSlots = lpSlots;
    pSet->cSlots = cSlots;
    pSet->dwShift = 32 - dwBits;
    return 0;
}

int DirSetReserve(struct DirSet* pSet, unsigned long long cEntries)
{
    DWORD dwBits = 32 - pSet->dwShift;

    if (cEntries <= pSet->cSlots / 2)
        return 0;
    while (dwBits < 19 && (1ull << dwBits) < 2 * cEntries)
        dwBits++;
    return dwBits > 32 - pSet->dwShift ? growTable(pSet, dwBits) : 0;
}

// Stores the bytes at p (dwKey their key), which the set does not hold yet, in the block and
// the table: in the free slot pFree, where its probe ended and nothing has been stored since,
// or else (null) in the first free slot that the probe finds. 0 when stored, -2 when memory
// cannot be had.
static int store(struct DirSet* pSet, const char* p, DWORD dwKey, struct EntrySlot* pFree)
{
    DWORD n = dwKey & DIR_KEY_LENGTH;
    const char* pText;

    if (2 * (pSet->nameBuffer.cbEntryCount + 1) > pSet->cSlots) {
        if (growTable(pSet, 33 - pSet->dwShift) != 0)
            return -2;
        pFree = NULL;
    }
    if (addPathToNameBuffer(p, n, &pSet->nameBuffer) != 0)
        return -2;
    pText = lastEntry(&pSet->nameBuffer, n);
    if (pFree != NULL) {
        pFree->pText = pText;
        pFree->dwKey = dwKey;
    } else {
        placeEntry(pSet->lpSlots, pSet->dwShift, dwKey, pText);
    }
    return 0;
}

// 1 when the n bytes at p, a prefix of a directory (the end of a component), are a prefix of
// the directory pLast, or that directory itself, byte for byte, and so in the set.
static int lastShares(const struct DirSet* pSet, const char* p, DWORD n)
{
    const char* pLast = pSet->pLast;

    return pSet->cbLast >= n && (pSet->cbLast == n || pLast[n] == '\\') && ScanSame(pSet->iScan, pLast, p, n);
}

// The end of the component before the last of the n bytes at p: their last backslash, less
// the backslashes that stand before it; 0 where they hold none.
static DWORD previousEnd(int iScan, const char* p, DWORD n)
{
    const char* pSlash = ScanLastByte(iScan, p, n, '\\');

    if (pSlash == NULL)
        return 0;
    n = (DWORD)(pSlash - p);
    while (n > 0 && p[n - 1] == '\\')
        n--;
    return n;
}

// Stores the directory lpDir, which the set lacks (pFree the free slot where its probe
// ended); its parent is for the caller to look up, unless it is known to be in the set: a
// prefix of the last directory added or found whose ancestors all are (a directory, its
// subdirectories and their siblings are listed one after the other, and there a directory's
// parent is mostly that one or one of its ancestors). Then the directory stored has all its
// ancestors too, and it is that one from now on. The length of the parent to look up, 0 where
// there is none; or -2 when memory cannot be had.
int DirSetAddNew(struct DirSet* pSet, const char* lpDir, DWORD dwKey, struct EntrySlot* pFree)
{
    DWORD cbDir = dwKey & DIR_KEY_LENGTH;
    DWORD n = previousEnd(pSet->iScan, lpDir, cbDir);

    if (n > 0 && lastShares(pSet, lpDir, n))
        n = 0;
    if (store(pSet, lpDir, dwKey, pFree) != 0)
        return -2;
    if (n == 0) {
        pSet->pLast = lastEntry(&pSet->nameBuffer, cbDir);
        pSet->cbLast = cbDir;
    }
    return (int)n;
}
