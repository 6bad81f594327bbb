// The directory set of CountDir: the packed name block, and the hash table beside it.
//
// The table is open addressing over a power of two of slots, probed one after the other
// and kept at most half full, so that most probes end at the first slot, and most of the
// others at the second; it doubles when it would pass that. The block grows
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
static DWORD DirHash(const char* p, DWORD n)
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
    const char* pText = pSet->nameBuffer.pStart + pEntry->dwOffset;

    ScanPrefetch(pSet->iScan, pText);
    ScanPrefetch(pSet->iScan, pText + pEntry->cbEntry - 1);
}

// The slot of the entry equal to the n bytes at p but for letter case (dwHash their hash),
// or, where the set holds none, the free slot at which the probe ended (its cbEntry 0). The
// stored hash and the length go before the bytes, and the bytes as they are, as a listing
// repeats them, before their folding.
static struct EntrySlot* find(const struct DirSet* pSet, const char* p, DWORD n, DWORD dwHash)
{
    DWORD dwMask = pSet->cSlots - 1;
    DWORD dwSlot = dwHash & dwMask;

    for (;; dwSlot = (dwSlot + 1) & dwMask) {
        struct EntrySlot* pSlot = &pSet->lpSlots[dwSlot];
        if (pSlot->cbEntry == 0)
            return pSlot;
        if (pSlot->dwHash == dwHash && pSlot->cbEntry == n &&
            (ScanSame(pSet->iScan, pSet->nameBuffer.pStart + pSlot->dwOffset, p, n) ||
             FoldEqual(pSet->nameBuffer.pStart + pSlot->dwOffset, p, n)))
            return pSlot;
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

// A length up to which the prefixes of the directory lpDir (cbDir characters) are in the set:
// those that it shares, byte for byte, with the last directory added, whose ancestors are
// all there. A prefix ends where a component ends and a backslash follows; one that ends
// within the bytes shared is a prefix of the last directory too, as the backslash after it is
// shared, and one that ends where they stop being shared is where the last directory ends, or
// is no prefix of it. 0 when nothing is shared.
static DWORD knownLength(const struct DirSet* pSet, const char* lpDir, DWORD cbDir)
{
    DWORD cbLast = pSet->cbLast;
    DWORD n;

    if (cbLast == 0)
        return 0;
    n = (DWORD)ScanSameLength(pSet->iScan, lpDir, pSet->nameBuffer.pStart + pSet->dwLastOffset,
                              cbLast < cbDir ? cbLast : cbDir);
    return n == cbLast || n == 0 ? n : n - 1;
}

// Stores the directory lpDir, which the set lacks (pFree the free slot where its probe
// ended), and its missing ancestors. Its prefixes are the texts up to the end of each
// component; a prefix found in the set has its own ancestors there already, so they are
// looked up from the deepest, each found by going back to the last backslash before it and
// over the backslashes that stand with it, and the missing ones stored from the shallowest.
// The prefixes up to knownLength are in the set without a look.
static int addNew(struct DirSet* pSet, const char* lpDir, DWORD cbDir, DWORD dwHash, struct EntrySlot* pFree)
{
    DWORD aLengths[130];   // a component and a backslash at least for each: 259 / 2 + 1
    DWORD aHashes[130];
    DWORD cMissing = 0;
    DWORD n = cbDir;
    DWORD cbKnown = knownLength(pSet, lpDir, cbDir);
    DWORD dwOffset;

    for (;;) {
        const char* pSlash = ScanLastByte(pSet->iScan, lpDir + cbKnown, n - cbKnown, '\\');
        if (pSlash == NULL)
            break;
        n = (DWORD)(pSlash - lpDir);
        while (n > 0 && lpDir[n - 1] == '\\')
            n--;
        if (n <= cbKnown)
            break;
        DWORD dwPrefixHash = DirHash(lpDir, n);
        if (find(pSet, lpDir, n, dwPrefixHash)->cbEntry != 0)
            break;
        aLengths[cMissing] = n;
        aHashes[cMissing++] = dwPrefixHash;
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

// Stores the directory lpDir (cbDir characters; dwHash its DirHash) and those of its
// ancestors that the set lacks; 0, or -2 when memory cannot be had.
static int add(struct DirSet* pSet, const char* lpDir, DWORD cbDir, DWORD dwHash)
{
    struct EntrySlot* pSlot = find(pSet, lpDir, cbDir, dwHash);

    if (pSlot->cbEntry == 0)
        return addNew(pSet, lpDir, cbDir, dwHash, pSlot);
    pSet->dwLastOffset = pSlot->dwOffset;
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
