// The directory set of CountDir, its store: the packed name block, the table's growth, and a
// new directory's ancestors, once for each directory stored, built for size (the hot path is
// in dirset.cpp). The block grows a chunk at a time, and no chunk moves.
#include "platform.h"
#include "scan.h"
#include "dirset.h"

// Appends pNewPath (n characters, at most 259) with its terminator. Where fewer than n + 2
// bytes are free in the chunk, the entry goes to a new chunk; 0 when stored, -2 when no chunk
// can be had (then the record and the block are as they were).
static int addPathToNameBuffer(const char* pNewPath, DWORD n, struct _NameBuf* pNameBuffer)
{
    char* pEntry;

    if (pNameBuffer->left <= n) {
        DWORD dwSize = pNameBuffer->size;
        DWORD dwNewSize = dwSize < (1u << 20) ? 2 * dwSize : dwSize + dwSize / 2 / 4096 * 4096;
        char* pNew;
        if (pNameBuffer->cChunks == NAME_CHUNKS || dwNewSize > 0x7FFFFFFFu)
            return -2;
        pNew = (char*)malloc(dwNewSize);
        if (pNew == NULL)
            return -2;
        pNameBuffer->apChunks[pNameBuffer->cChunks++] = pNew;
        pNameBuffer->pStart = pNew;
        pNameBuffer->cbUsed = 0;
        pNameBuffer->size = dwNewSize;
        pNameBuffer->left = dwNewSize - 1;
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
    pSet->cSlots = 1024;
    pSet->lpSlots = (struct EntrySlot*)malloc(pSet->cSlots * sizeof(struct EntrySlot));
    if (pSet->lpSlots == NULL) {
        free(pSet->nameBuffer.pStart);
        return -2;
    }
    memset(pSet->lpSlots, 0, pSet->cSlots * sizeof(struct EntrySlot));
    pSet->pLast = NULL;
    pSet->cbLast = 0;
    return 0;
}

void DirSetClose(struct DirSet* pSet)
{
    DWORD i;

    free(pSet->lpSlots);
    for (i = 0; i < pSet->nameBuffer.cChunks; i++)
        free(pSet->nameBuffer.apChunks[i]);
}

DWORD DirSetCount(const struct DirSet* pSet)
{
    return pSet->nameBuffer.cbEntryCount;
}

// Fills the first free slot from the one that dwHash picks with an entry of the block.
static void placeEntry(struct EntrySlot* lpSlots, DWORD cSlots, DWORD dwHash, const char* pText, DWORD cbEntry)
{
    DWORD dwSlot = dwHash & (cSlots - 1);

    while (lpSlots[dwSlot].cbEntry != 0)
        dwSlot = (dwSlot + 1) & (cSlots - 1);
    lpSlots[dwSlot].pText = pText;
    lpSlots[dwSlot].cbEntry = cbEntry;
    lpSlots[dwSlot].dwHash = dwHash;
}

// The table at twice its size, the entries placed anew by their hashes; 0 when done, -2
// when the memory cannot be had (then the set is as it was).
static int growTable(struct DirSet* pSet)
{
    struct EntrySlot* lpSlots;
    DWORD cSlots;
    DWORD i;

    if (pSet->cSlots > 0x7FFFFFFFu / sizeof(struct EntrySlot) / 2)
        return -2;
    cSlots = 2 * pSet->cSlots;
    lpSlots = (struct EntrySlot*)malloc(cSlots * sizeof(struct EntrySlot));
    if (lpSlots == NULL)
        return -2;
    memset(lpSlots, 0, cSlots * sizeof(struct EntrySlot));
    for (i = 0; i < pSet->cSlots; i++) {
        const struct EntrySlot* pSlot = &pSet->lpSlots[i];
        if (pSlot->cbEntry != 0)
            placeEntry(lpSlots, cSlots, pSlot->dwHash, pSlot->pText, pSlot->cbEntry);
    }
    free(pSet->lpSlots);
    pSet->lpSlots = lpSlots;
    pSet->cSlots = cSlots;
    return 0;
}

// Stores the n bytes at p, which the set does not hold yet, in the block and the table: in
// the free slot pFree, where its probe ended and nothing has been stored since, or else
// (null) in the first free slot that the probe finds. 0 when stored, -2 when memory cannot be
// had.
static int store(struct DirSet* pSet, const char* p, DWORD n, DWORD dwHash, struct EntrySlot* pFree)
{
    const char* pText;

    if (2 * (pSet->nameBuffer.cbEntryCount + 1) > pSet->cSlots) {
        if (growTable(pSet) != 0)
            return -2;
        pFree = NULL;
    }
    if (addPathToNameBuffer(p, n, &pSet->nameBuffer) != 0)
        return -2;
    pText = lastEntry(&pSet->nameBuffer, n);
    if (pFree != NULL) {
        pFree->pText = pText;
        pFree->cbEntry = n;
        pFree->dwHash = dwHash;
    } else {
        placeEntry(pSet->lpSlots, pSet->cSlots, dwHash, pText, n);
    }
    return 0;
}

// 1 when the n bytes at p, a prefix of a directory (the end of a component), are a prefix of
// the last directory added, or that directory itself, byte for byte, and so in the set.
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
// ended), and its missing ancestors. Its prefixes are the texts up to the end of each
// component; a prefix found in the set has its own ancestors there already, so they are
// looked up from the deepest, and the missing ones stored from the shallowest. Its parent,
// where the walks of a listing end, is looked for in the last directory added first, whose
// ancestors are all in the set (a directory, its subdirectories and their siblings are listed
// one after the other).
int DirSetAddNew(struct DirSet* pSet, const char* lpDir, DWORD cbDir, DWORD dwHash, struct EntrySlot* pFree)
{
    DWORD aLengths[130];   // a component and a backslash at least for each: 259 / 2 + 1
    DWORD aHashes[130];
    DWORD cMissing = 0;
    DWORD n = previousEnd(pSet->iScan, lpDir, cbDir);

    if (n > 0 && !lastShares(pSet, lpDir, n)) {
        for (; n > 0; n = previousEnd(pSet->iScan, lpDir, n)) {
            DWORD dwPrefixHash = DirHash(lpDir, n);
            if (DirSetFind(pSet, lpDir, n, dwPrefixHash)->cbEntry != 0)
                break;
            aLengths[cMissing] = n;
            aHashes[cMissing++] = dwPrefixHash;
        }
    }
    while (cMissing > 0) {
        cMissing--;
        if (store(pSet, lpDir, aLengths[cMissing], aHashes[cMissing], NULL) != 0)
            return -2;
        pFree = NULL;
    }
    if (store(pSet, lpDir, cbDir, dwHash, pFree) != 0)
        return -2;
    pSet->pLast = lastEntry(&pSet->nameBuffer, cbDir);
    pSet->cbLast = cbDir;
    return 0;
}
