// The directory set of CountDir, its store: the packed name block, the table's growth, and a
// new directory's ancestors, once for each directory stored, built for size (the hot path is
// in dirset.cpp). The block grows by 4096 bytes at a time, and its memory moves in larger steps
// (GrowthRoom).
#include "platform.h"
#include "scan.h"
#include "growth.h"
#include "dirset.h"

// Appends pNewPath (n characters) with its terminator. The block grows by 4096 bytes first
// when fewer than n + 2 bytes are free; 0 when stored, -2 when the block cannot grow (then
// the record and the block are as they were).
static int addPathToNameBuffer(const char* pNewPath, DWORD n, struct _NameBuf* pNameBuffer)
{
    char* pEntry;

    if (pNameBuffer->left <= n) {
        DWORD dwNewSize = pNameBuffer->size + 4096;
        if (dwNewSize > GrowthRoom(pNameBuffer->size, 4096)) {
            char* pNew = (char*)realloc(pNameBuffer->pStart, GrowthRoom(dwNewSize, 4096));
            if (pNew == NULL)
                return -2;
            pNameBuffer->pStart = pNew;
        }
        pNameBuffer->size = dwNewSize;
        pNameBuffer->left += 4096;
    }
    pEntry = pNameBuffer->pStart + pNameBuffer->cbUsed;
    memcpy(pEntry, pNewPath, n);
    pEntry[n] = '\0';
    pNameBuffer->cbUsed += n + 1;
    pNameBuffer->left -= n + 1;
    pNameBuffer->cbEntryCount += 1;
    return 0;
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
    pSet->nameBuffer.cbEntryCount = 0;
    pSet->cSlots = 1024;
    pSet->lpSlots = (struct EntrySlot*)malloc(pSet->cSlots * sizeof(struct EntrySlot));
    if (pSet->lpSlots == NULL) {
        free(pSet->nameBuffer.pStart);
        return -2;
    }
    memset(pSet->lpSlots, 0, pSet->cSlots * sizeof(struct EntrySlot));
    pSet->dwLastOffset = 0;
    pSet->cbLast = 0;
    return 0;
}

void DirSetClose(struct DirSet* pSet)
{
    free(pSet->lpSlots);
    free(pSet->nameBuffer.pStart);
}

DWORD DirSetCount(const struct DirSet* pSet)
{
    return pSet->nameBuffer.cbEntryCount;
}

// Fills the first free slot from the one that dwHash picks with an entry of the block.
static void placeEntry(struct EntrySlot* lpSlots, DWORD cSlots, DWORD dwHash, DWORD dwOffset, DWORD cbEntry)
{
    DWORD dwSlot = dwHash & (cSlots - 1);

    while (lpSlots[dwSlot].cbEntry != 0)
        dwSlot = (dwSlot + 1) & (cSlots - 1);
    lpSlots[dwSlot].dwOffset = dwOffset;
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
            placeEntry(lpSlots, cSlots, pSlot->dwHash, pSlot->dwOffset, pSlot->cbEntry);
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
    DWORD dwOffset = pSet->nameBuffer.cbUsed;

    if (2 * (pSet->nameBuffer.cbEntryCount + 1) > pSet->cSlots) {
        if (growTable(pSet) != 0)
            return -2;
        pFree = NULL;
    }
    if (addPathToNameBuffer(p, n, &pSet->nameBuffer) != 0)
        return -2;
    if (pFree != NULL) {
        pFree->dwOffset = dwOffset;
        pFree->cbEntry = n;
        pFree->dwHash = dwHash;
    } else {
        placeEntry(pSet->lpSlots, pSet->cSlots, dwHash, dwOffset, n);
    }
    return 0;
}

// 1 when the n bytes at p, a prefix of a directory (the end of a component), are a prefix of
// the last directory added, or that directory itself, byte for byte, and so in the set.
static int lastShares(const struct DirSet* pSet, const char* p, DWORD n)
{
    const char* pLast = pSet->nameBuffer.pStart + pSet->dwLastOffset;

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
    DWORD dwOffset;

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
    dwOffset = pSet->nameBuffer.cbUsed;
    if (store(pSet, lpDir, cbDir, dwHash, pFree) != 0)
        return -2;
    pSet->dwLastOffset = dwOffset;
    pSet->cbLast = cbDir;
    return 0;
}
