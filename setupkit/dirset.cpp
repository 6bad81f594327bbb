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

// The four bytes at p as a word.
static DWORD wordAt(const char* p)
{
    DWORD w;

    memcpy(&w, p, 4);
    return w;
}

// The four bytes at p, each with its bit 0x20 set, which A to Z and a to z agree on.
static DWORD foldedWord(const char* p)
{
    return wordAt(p) | 0x20202020u;
}

// Four words, folded as foldedWord folds, each times a constant of its own, summed: the
// products are independent, so that they overlap.
static DWORD foldedSum(DWORD w0, DWORD w1, DWORD w2, DWORD w3)
{
    const DWORD m = 0x20202020u;

    return (w0 | m) * 0x9E3779B1u + (w1 | m) * 0x85EBCA6Bu + (w2 | m) * 0xC2B2AE35u + (w3 | m) * 0x27D4EB2Fu;
}

// The 16 bytes at p, as four words (foldedSum).
static DWORD windowSum(const char* p)
{
    return foldedSum(wordAt(p), wordAt(p + 4), wordAt(p + 8), wordAt(p + 12));
}

// The bytes from p + 16 on, 16 at a time while they start before pLast (the last of them may
// reach into the 16 at pLast), their words taken together word by word with exclusive or
// before one foldedSum: folding each word first would give the same bits.
static DWORD gapSum(const char* p, const char* pLast)
{
    DWORD w0 = 0;
    DWORD w1 = 0;
    DWORD w2 = 0;
    DWORD w3 = 0;

    for (p += 16; p < pLast; p += 16) {
        w0 ^= wordAt(p);
        w1 ^= wordAt(p + 4);
        w2 ^= wordAt(p + 8);
        w3 ^= wordAt(p + 12);
    }
    return foldedSum(w0, w1, w2, w3);
}

// The key of the n bytes at p (n from 1 to 259): the high bits of their hash, which is equal for
// texts that are equal but for letter case, and their length in the low bits. The hash takes
// every byte of the text, 16-byte windows summed each on its own (windowSum, gapSum), each
// turned by a third of a word against the others: up to 48 bytes its first 16, its middle 16
// and its last 16; beyond, its first 16 and its last 16, and between them the bytes that
// neither holds, in one sum of their words (a product for each word of a longer text took
// a fifth of the call's instructions on the real shuffled lists; a hash of some windows alone
// leaves bytes out, and the deep trees of real lists hold many names of one length alike
// there). The length goes first. A text of fewer than 16 bytes is taken four bytes a step,
// the last step ending with the text. The high bits pick the slot, and the low ones make
// room for the length in the key, so the state is mixed into every bit at the end. Inline
// where a line's directory is queued: a call cost more than the hash's own work.
static inline __attribute__((always_inline)) DWORD DirKey(const char* p, DWORD n)
{
    DWORD h1 = n * 0x9E3779B1u;
    DWORD i;

    if (n >= 16) {
        const char* pLast = p + n - 16;
        DWORD uMiddle = n > 48 ? gapSum(p, pLast) : windowSum(p + (n - 16) / 2);
        DWORD uLast = windowSum(pLast);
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
    return (h1 & ~DIR_KEY_LENGTH) | n;
}

// The slot that a key picks: its high bits.
static DWORD slotOf(const struct DirSet* pSet, DWORD dwKey)
{
    return dwKey >> pSet->dwShift;
}

// Ahead of a lookup with this key: the first steps bring the slot that the key picks into
// the caches, the second the entry that it holds, when its key matches.
static void prefetchSlot(const struct DirSet* pSet, DWORD dwKey)
{
    ScanPrefetch(pSet->iScan, &pSet->lpSlots[slotOf(pSet, dwKey)]);
}

static inline __attribute__((always_inline)) void prefetchEntry(const struct DirSet* pSet, DWORD dwKey)
{
    // The entry of the slot that the key picks, where most probes end, or else of the slot
    // after it, where most of the others do: its first byte, the byte 64 on and its last, so
    // that each cache line of a text of up to 129 bytes is asked for. Without a branch: a
    // prefetch of the wrong text, where neither key matches (or a slot is free), or beyond a
    // short one, costs nothing but its issue.
    DWORD dwSlot = slotOf(pSet, dwKey);
    const struct EntrySlot* pEntry;
    const char* pText;

    dwSlot = (dwSlot + (pSet->lpSlots[dwSlot].dwKey != dwKey)) & (pSet->cSlots - 1);
    pEntry = &pSet->lpSlots[dwSlot];
    pText = pEntry->pText;   // null in a free slot: its address is only prefetched
    ScanPrefetch(pSet->iScan, pText);
    ScanPrefetch(pSet->iScan, (const char*)((uintptr_t)pText + 64));
    ScanPrefetch(pSet->iScan, (const char*)((uintptr_t)pText + (pEntry->dwKey & DIR_KEY_LENGTH) - 1));
}

// The slot of the entry equal to the bytes at p but for letter case (dwKey their key, which
// holds their length), or, where the set holds none, the free slot at which the probe ended
// (its key 0). The stored key (the hash's bits and the length) goes before the bytes, and the
// bytes as they are, as a listing repeats them, before their folding.
static struct EntrySlot* DirSetFind(const struct DirSet* pSet, const char* p, DWORD dwKey)
{
    DWORD dwMask = pSet->cSlots - 1;
    DWORD dwSlot = slotOf(pSet, dwKey);
    DWORD n = dwKey & DIR_KEY_LENGTH;

    for (;; dwSlot = (dwSlot + 1) & dwMask) {
        struct EntrySlot* pSlot = &pSet->lpSlots[dwSlot];
        if (pSlot->dwKey == 0)
            return pSlot;
        if (pSlot->dwKey == dwKey && (ScanSame(pSet->iScan, pSlot->pText, p, n) || FoldEqual(pSlot->pText, p, n)))
            return pSlot;
    }
}

// Puts the directory lpDir (dwKey its key) at the end of the queue, which has room for it, as
// the parent of a directory stored (dwParent 1) or not (0), and asks for the memory that the
// lookups of it and of the one half the queue ahead will read. Inline in both callers: as a call
// from DirSetQueue, once a line, it cost the shuffled lists about 3% of the time.
static inline __attribute__((always_inline)) void push(struct DirSet* pSet, struct PendingDirs* pPending,
                                                        const char* lpDir, DWORD dwKey, DWORD dwParent)
{
    DWORD i = (pPending->iOldest + pPending->cPending) % PENDING_DIRS;

    pPending->aText[i] = lpDir;
    pPending->aKey[i] = dwKey;
    pSet->dwParents |= dwParent << i;
    pPending->cPending++;
    prefetchSlot(pSet, dwKey);
    if (pPending->cPending > PENDING_DIRS / 2)
        prefetchEntry(pSet, pPending->aKey[(i + PENDING_DIRS / 2) % PENDING_DIRS]);
}

// The slot that the oldest pending directory's key picks, or the one after it where that one
// holds another key (the slot whose entry prefetchEntry asked for), where it holds the key and
// the same bytes, as for most directories; else null. The second slot is taken without a
// branch: at the table's load about one directory in seven lies beyond its first slot, and a
// call of settle for each of them, its branch mispredicted, cost more than the second look.
static inline __attribute__((always_inline)) struct EntrySlot* foundFirst(const struct DirSet* pSet,
                                                                         const struct PendingDirs* pPending)
{
    DWORD i = pPending->iOldest;
    DWORD dwKey = pPending->aKey[i];
    DWORD dwSlot = slotOf(pSet, dwKey);
    struct EntrySlot* pSlot;

    dwSlot = (dwSlot + (pSet->lpSlots[dwSlot].dwKey != dwKey)) & (pSet->cSlots - 1);
    pSlot = &pSet->lpSlots[dwSlot];
    if (pSlot->dwKey == dwKey && ScanSame(pSet->iScan, pSlot->pText, pPending->aText[i], dwKey & DIR_KEY_LENGTH))
        return pSlot;
    return NULL;
}

// The oldest pending directory leaves the queue, its lookup ended at pSlot: its entry, or the
// free slot where the set lacks it. A directory found, where no parent is pending, is the
// set's last directory with all its ancestors.
static inline __attribute__((always_inline)) void popOldest(struct DirSet* pSet, struct PendingDirs* pPending,
                                                           const struct EntrySlot* pSlot)
{
    DWORD i = pPending->iOldest;

    pPending->iOldest = (i + 1) % PENDING_DIRS;
    pPending->cPending--;
    pSet->dwParents &= ~(1u << i);
    if (pSlot->dwKey != 0 && pSet->dwParents == 0) {
        pSet->pLast = pSlot->pText;
        pSet->cbLast = pSlot->dwKey & DIR_KEY_LENGTH;
    }
}

// Hands the oldest pending directories to the set until cKeep are left, each by the whole
// probe (DirSetFind). A directory stored waits for its parent, which goes to the end of the
// queue unless the set knows it holds it; so a directory of the set has all its ancestors
// there once no parent is pending, and until then the set's last directory with all its
// ancestors stays. 0, or -2 when memory cannot be had. A call, for the directories that the
// queue does not settle inline (those not found at their first or second slot, the parents,
// the flush).
static __attribute__((noinline)) int settle(struct DirSet* pSet, struct PendingDirs* pPending, DWORD cKeep)
{
    while (pPending->cPending > cKeep) {
        DWORD i = pPending->iOldest;
        const char* lpDir = pPending->aText[i];
        DWORD dwKey = pPending->aKey[i];
        struct EntrySlot* pSlot = DirSetFind(pSet, lpDir, dwKey);
        int cbParent;

        popOldest(pSet, pPending, pSlot);
        if (pSlot->dwKey != 0)
            continue;
        cbParent = DirSetAddNew(pSet, lpDir, dwKey, pSlot);
        if (cbParent < 0)
            return -2;
        if (cbParent > 0)
            push(pSet, pPending, lpDir, DirKey(lpDir, (DWORD)cbParent), 1);
    }
    return 0;
}

// Once a line off the fast path: the oldest directory settled where it is found at its first
// or second slot, the hash of the new one and its place in the queue, all inline, one call for the
// rest (a call for each of them, as before, cost a tenth of a scrambled list's call).
int DirSetQueue(struct DirSet* pSet, struct PendingDirs* pPending, const char* lpDir, DWORD cbDir)
{
    if (pPending->cPending == PENDING_DIRS) {
        struct EntrySlot* pSlot = foundFirst(pSet, pPending);
        if (pSlot != NULL)
            popOldest(pSet, pPending, pSlot);
        else if (settle(pSet, pPending, PENDING_DIRS - 1) != 0)
            return -2;
    }
    push(pSet, pPending, lpDir, DirKey(lpDir, cbDir), 0);
    return 0;
}

int DirSetFlush(struct DirSet* pSet, struct PendingDirs* pPending)
{
    return settle(pSet, pPending, 0);
}
