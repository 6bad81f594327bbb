// The directory set of CountDir: the packed name block, and the hash table beside it.
//
// The table is open addressing over a power of two of slots, probed one after the other
// and kept at most three quarters full; it doubles when it would pass that. The block grows
// by 4096 bytes at a time, and its memory moves in larger steps (GrowthRoom).
#include "platform.h"
#include "foldsort.h"
#include "scan.h"
#include "growth.h"
#include "dirset.h"

// The four bytes at p, each with its bit 0x20 set, which A to Z and a to z agree on.
static DWORD foldedWord(const char* p)
{
    DWORD w;

    memcpy(&w, p, 4);
    return w | 0x20202020u;
}

// One step of a lane of DirHash: a word taken into the lane's state.
static DWORD hashStep(DWORD h, DWORD w, DWORD k)
{
    return ((h << 5 | h >> 27) ^ w) * k;
}

// A few words of the text, whatever its length: its first 16 bytes, its middle 16 and its
// last 16, in four lanes so that the multiplications overlap, beside its length. A listing's
// names that share their first and last bytes mostly differ in length or within 16 bytes of
// an end; those that do not share a hash, which the full comparison tells apart. A text of
// fewer than 16 bytes is taken whole, four bytes a step, the last step ending with the text.
// The low bits pick the slot, so the state is mixed into them at the end.
DWORD DirHash(const char* p, DWORD n)
{
    DWORD h1 = n * 0x9E3779B1u;
    DWORD i;

    if (n >= 16) {
        const char* pMiddle = p + (n - 16) / 2;
        const char* pLast = p + n - 16;
        DWORD h2 = 0x85EBCA6Bu;
        DWORD h3 = 0xC2B2AE35u;
        DWORD h4 = 0x27D4EB2Fu;
        h1 = hashStep(hashStep(hashStep(h1, foldedWord(p), 0x9E3779B1u), foldedWord(pMiddle), 0x9E3779B1u),
                      foldedWord(pLast), 0x9E3779B1u);
        h2 = hashStep(hashStep(hashStep(h2, foldedWord(p + 4), 0x85EBCA6Bu), foldedWord(pMiddle + 4), 0x85EBCA6Bu),
                      foldedWord(pLast + 4), 0x85EBCA6Bu);
        h3 = hashStep(hashStep(hashStep(h3, foldedWord(p + 8), 0xC2B2AE35u), foldedWord(pMiddle + 8), 0xC2B2AE35u),
                      foldedWord(pLast + 8), 0xC2B2AE35u);
        h4 = hashStep(hashStep(hashStep(h4, foldedWord(p + 12), 0x27D4EB2Fu), foldedWord(pMiddle + 12), 0x27D4EB2Fu),
                      foldedWord(pLast + 12), 0x27D4EB2Fu);
        h1 ^= (h2 << 7 | h2 >> 25) ^ (h3 << 14 | h3 >> 18) ^ (h4 << 21 | h4 >> 11);
    } else if (n >= 4) {
        for (i = 0; i + 4 < n; i += 4)
            h1 = hashStep(h1, foldedWord(p + i), 0x9E3779B1u);
        h1 = hashStep(h1, foldedWord(p + n - 4), 0x9E3779B1u);
    } else {
        for (i = 0; i < n; i++)
            h1 = hashStep(h1, (unsigned char)p[i] | 0x20u, 0x9E3779B1u);
    }
    h1 ^= h1 >> 16;
    h1 *= 0x85EBCA6Bu;
    h1 ^= h1 >> 13;
    h1 *= 0xC2B2AE35u;
    h1 ^= h1 >> 16;
    return h1;
}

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

void DirSetPrefetchSlot(const struct DirSet* pSet, DWORD dwHash)
{
    ScanPrefetch(pSet->iScan, &pSet->lpSlots[dwHash & (pSet->cSlots - 1)]);
}

void DirSetPrefetchEntry(const struct DirSet* pSet, DWORD dwHash)
{
    DWORD dwMask = pSet->cSlots - 1;
    DWORD dwSlot = dwHash & dwMask;
    DWORD i;

    // The first slot of the probe whose hash matches, among the few that its cache line
    // and the next one hold.
    for (i = 0; i < 8; i++, dwSlot = (dwSlot + 1) & dwMask) {
        const struct EntrySlot* pSlot = &pSet->lpSlots[dwSlot];
        if (pSlot->cbEntry == 0)
            return;
        if (pSlot->dwHash == dwHash) {
            // Both ends: an entry may span two cache lines.
            ScanPrefetch(pSet->iScan, pSet->nameBuffer.pStart + pSlot->dwOffset);
            ScanPrefetch(pSet->iScan, pSet->nameBuffer.pStart + pSlot->dwOffset + pSlot->cbEntry - 1);
            return;
        }
    }
}

// 1 when the set holds an entry equal to the n bytes at p but for letter case (dwHash their
// hash), else 0. The stored hash and the length go before the bytes, and the bytes as they
// are, as a listing repeats them, before their folding.
static int holds(const struct DirSet* pSet, const char* p, DWORD n, DWORD dwHash)
{
    DWORD dwMask = pSet->cSlots - 1;
    DWORD dwSlot = dwHash & dwMask;

    for (;; dwSlot = (dwSlot + 1) & dwMask) {
        const struct EntrySlot* pSlot = &pSet->lpSlots[dwSlot];
        if (pSlot->cbEntry == 0)
            return 0;
        if (pSlot->dwHash == dwHash && pSlot->cbEntry == n &&
            (ScanSame(pSet->iScan, pSet->nameBuffer.pStart + pSlot->dwOffset, p, n) ||
             FoldEqual(pSet->nameBuffer.pStart + pSlot->dwOffset, p, n)))
            return 1;
    }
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

// Stores the n bytes at p, which the set does not hold yet, in the block and the table; 0
// when stored, -2 when memory cannot be had.
static int store(struct DirSet* pSet, const char* p, DWORD n, DWORD dwHash)
{
    DWORD dwOffset = pSet->nameBuffer.cbUsed;

    if (4 * (pSet->nameBuffer.cbEntryCount + 1) > 3 * pSet->cSlots && growTable(pSet) != 0)
        return -2;
    if (addPathToNameBuffer(p, n, &pSet->nameBuffer) != 0)
        return -2;
    placeEntry(pSet->lpSlots, pSet->cSlots, dwHash, dwOffset, n);
    return 0;
}

// Stores the directory lpDir, which the set lacks, and its missing ancestors. Its prefixes
// are the texts up to the end of each component; a prefix found in the set has its own
// ancestors there already, so they are looked up from the deepest, each found by going back
// over a component and the backslashes before it, and the missing ones stored from the
// shallowest.
static int addNew(struct DirSet* pSet, const char* lpDir, DWORD cbDir, DWORD dwHash)
{
    DWORD aLengths[130];   // a component and a backslash at least for each: 259 / 2 + 1
    DWORD aHashes[130];
    DWORD cMissing = 0;
    DWORD n = cbDir;

    aLengths[cMissing] = n;
    aHashes[cMissing++] = dwHash;
    for (;;) {
        while (n > 0 && lpDir[n - 1] != '\\')
            n--;
        while (n > 0 && lpDir[n - 1] == '\\')
            n--;
        if (n == 0)
            break;
        DWORD dwPrefixHash = DirHash(lpDir, n);
        if (holds(pSet, lpDir, n, dwPrefixHash))
            break;
        aLengths[cMissing] = n;
        aHashes[cMissing++] = dwPrefixHash;
    }
    while (cMissing > 0) {
        cMissing--;
        if (store(pSet, lpDir, aLengths[cMissing], aHashes[cMissing]) != 0)
            return -2;
    }
    return 0;
}

int DirSetAdd(struct DirSet* pSet, const char* lpDir, DWORD cbDir, DWORD dwHash)
{
    return holds(pSet, lpDir, cbDir, dwHash) ? 0 : addNew(pSet, lpDir, cbDir, dwHash);
}
