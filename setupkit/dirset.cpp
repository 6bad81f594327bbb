// The directory set of CountDir, its hot path: the hash, the lookup, and the queue of
// directories on their way to the set, with the prefetches that it makes. Storing a
// directory and growing the set, once for each directory, are in dirstore.cpp, built for size.
//
// The table is open addressing over a power of two of slots, probed one after the other
// and kept at most half full, so that most probes end at the first slot, and most of the
// others at the second; it doubles when it would pass that.
#include "platform.h"
#include "foldsort.h"
#include "scan.h"
#include "dirset.h"

// The four bytes at p, each with its bit 0x20 set, which A to Z and a to z agree on.
static DWORD foldedWord(const char* p)
{
    DWORD w;

    memcpy(&w, p, 4);
    return w | 0x20202020u;
}

// The 16 bytes at p, folded, as four words, each times a constant of its own, summed: the
// products are independent, so that they overlap.
static DWORD windowSum(const char* p)
{
    return foldedWord(p) * 0x9E3779B1u + foldedWord(p + 4) * 0x85EBCA6Bu + foldedWord(p + 8) * 0xC2B2AE35u +
           foldedWord(p + 12) * 0x27D4EB2Fu;
}

// Every byte of the text, a 16-byte window at a time, each window summed on its own
// (windowSum): up to 48 bytes its first 16, its middle 16 and its last 16, each turned by a
// third of a word against the others; beyond, the windows one after the other from the
// first, the last one ending with the text, each taken into the state with a product (the
// deep trees of real lists hold many names of one length alike in their first, middle and
// last 16 bytes). The length goes first. A text of fewer than 16 bytes is taken four bytes a
// step, the last step ending with the text. The low bits pick the slot, so the state is mixed
// into them at the end.
DWORD DirHash(const char* p, DWORD n)
{
    DWORD h1 = n * 0x9E3779B1u;
    DWORD i;

    if (n > 48) {
        const char* pLast = p + n - 16;
        DWORD uLast;
        for (; p < pLast; p += 16)
            h1 = (h1 ^ windowSum(p)) * 0x85EBCA6Bu;
        uLast = windowSum(pLast);
        h1 ^= uLast << 22 | uLast >> 10;
    } else if (n >= 16) {
        DWORD uMiddle = windowSum(p + (n - 16) / 2);
        DWORD uLast = windowSum(p + n - 16);
        h1 ^= windowSum(p) ^ (uMiddle << 11 | uMiddle >> 21) ^ (uLast << 22 | uLast >> 10);
    } else if (n >= 4) {
        for (i = 0; i + 4 < n; i += 4)
            h1 = (h1 ^ foldedWord(p + i)) * 0x85EBCA6Bu;
        h1 = (h1 ^ foldedWord(p + n - 4)) * 0xC2B2AE35u;
    } else {
        for (i = 0; i < n; i++)
            h1 = (h1 ^ ((unsigned char)p[i] | 0x20u)) * 0x85EBCA6Bu;
    }
    h1 ^= h1 >> 16;
    h1 *= 0x85EBCA6Bu;
    h1 ^= h1 >> 13;
    h1 *= 0xC2B2AE35u;
    h1 ^= h1 >> 16;
    return h1;
}

// Ahead of a lookup with this hash: the first steps bring the slot that the hash picks into
// the caches, the second the entry that it holds, when its hash matches.
static void prefetchSlot(const struct DirSet* pSet, DWORD dwHash)
{
    ScanPrefetch(pSet->iScan, &pSet->lpSlots[dwHash & (pSet->cSlots - 1)]);
}

static void prefetchEntry(const struct DirSet* pSet, DWORD dwHash)
{
    // The entry of the slot that the hash picks, where most probes end, or else of the slot
    // after it, where most of the others do: both ends of its text, which may span two cache
    // lines. Without a branch: a prefetch of the wrong text, where neither hash matches (or
    // a slot is free), costs nothing but its issue.
    DWORD dwMask = pSet->cSlots - 1;
    DWORD dwSlot = (dwHash + (pSet->lpSlots[dwHash & dwMask].dwHash != dwHash)) & dwMask;
    const struct EntrySlot* pEntry = &pSet->lpSlots[dwSlot];
    const char* pText = pEntry->pText;   // null in a free slot: its address is only prefetched

    ScanPrefetch(pSet->iScan, pText);
    ScanPrefetch(pSet->iScan, (const char*)((uintptr_t)pText + pEntry->cbEntry - 1));
}

// The stored hash and the length go before the bytes, and the bytes as they are, as a listing
// repeats them, before their folding.
struct EntrySlot* DirSetFind(const struct DirSet* pSet, const char* p, DWORD n, DWORD dwHash)
{
    DWORD dwMask = pSet->cSlots - 1;
    DWORD dwSlot = dwHash & dwMask;

    for (;; dwSlot = (dwSlot + 1) & dwMask) {
        struct EntrySlot* pSlot = &pSet->lpSlots[dwSlot];
        if (pSlot->cbEntry == 0)
            return pSlot;
        if (pSlot->dwHash == dwHash && pSlot->cbEntry == n &&
            (ScanSame(pSet->iScan, pSlot->pText, p, n) || FoldEqual(pSlot->pText, p, n)))
            return pSlot;
    }
}

// Stores the directory lpDir (cbDir characters; dwHash its DirHash) and those of its
// ancestors that the set lacks; 0, or -2 when memory cannot be had.
static int add(struct DirSet* pSet, const char* lpDir, DWORD cbDir, DWORD dwHash)
{
    struct EntrySlot* pSlot = DirSetFind(pSet, lpDir, cbDir, dwHash);

    if (pSlot->cbEntry == 0)
        return DirSetAddNew(pSet, lpDir, cbDir, dwHash, pSlot);
    pSet->pLast = pSlot->pText;
    pSet->cbLast = cbDir;
    return 0;
}

// Hands the oldest pending directory to the set.
static int addOldest(struct DirSet* pSet, struct PendingDirs* pPending)
{
    DWORD i = pPending->iOldest;

    pPending->iOldest = (i + 1) % 8;
    pPending->cPending--;
    return add(pSet, pPending->aText[i], pPending->aLength[i], pPending->aHash[i]);
}

int DirSetQueue(struct DirSet* pSet, struct PendingDirs* pPending, const char* lpDir, DWORD cbDir)
{
    DWORD i;

    if (pPending->cPending == 8 && addOldest(pSet, pPending) != 0)
        return -2;
    i = (pPending->iOldest + pPending->cPending) % 8;
    pPending->aText[i] = lpDir;
    pPending->aLength[i] = cbDir;
    pPending->aHash[i] = DirHash(lpDir, cbDir);
    pPending->cPending++;
    prefetchSlot(pSet, pPending->aHash[i]);
    if (pPending->cPending > 4)
        prefetchEntry(pSet, pPending->aHash[(pPending->iOldest + pPending->cPending - 5) % 8]);
    return 0;
}

int DirSetFlush(struct DirSet* pSet, struct PendingDirs* pPending)
{
    while (pPending->cPending > 0) {
        if (addOldest(pSet, pPending) != 0)
            return -2;
    }
    return 0;
}
