// The case-folded sort: a radix sort on the strings' first bytes, folded, taken six at a time
// as one number, and then on the next six of the entries whose numbers tie, and so on.
#include "platform.h"
#include "scan.h"
#include "foldsort.h"

size_t FoldLength(int iMode, const struct FoldEntry* pEntry, const struct FoldStrings* pStrings)
{
    const char* psz = FoldString(pStrings, pEntry->uAt);

    if (pEntry->cb < FOLD_LONG)
        return pEntry->cb;
    if ((pEntry->uAt & FOLD_LISTED) != 0)
        return ScanLength(iMode, psz);
    const size_t cbRest = pStrings->cbText - pEntry->uAt;
    const char* pLF = ScanByte(iMode, psz, cbRest, '\n');
    if (pLF == NULL)
        return cbRest;
    return (size_t)(pLF - psz) - (pLF[-1] == '\r' ? 1 : 0);   // a long line: its LF is past its start
}

// How many of a long string's bytes from iDepth on a number takes: up to 6, up to its end.
static size_t LongLeft(const struct FoldStrings* pStrings, unsigned int uAt, size_t iDepth)
{
    const char* psz = FoldString(pStrings, uAt) + iDepth;
    size_t cbLeft;

    if ((uAt & FOLD_LISTED) != 0) {
        for (cbLeft = 0; cbLeft < 6 && psz[cbLeft] != '\0'; ++cbLeft) {
        }
        return cbLeft;
    }
    const size_t cbRest = pStrings->cbText - uAt - iDepth;
    for (cbLeft = 0; cbLeft < 6 && cbLeft < cbRest && psz[cbLeft] != '\n' &&
                     !(psz[cbLeft] == '\r' && psz[cbLeft + 1] == '\n');
         ++cbLeft) {
    }
    return cbLeft;
}

// Where byte iByte of an entry's number lies in the entry (6: the highest, the string's first;
// 1: its 6th), its parts being little-endian.
static size_t KeyByteAt(int iByte)
{
    return iByte >= 3 ? (size_t)(iByte - 3) : (size_t)(iByte - 1) + 4;
}

// The byte of the entry at place at.
static unsigned int ByteAt(const FoldEntry* pEntry, size_t at)
{
    return ((const unsigned char*)pEntry)[at];
}

// 1 when the two entries' numbers have the same 6 bytes.
static int SameKey(const FoldEntry* pA, const FoldEntry* pB)
{
    return pA->uHigh == pB->uHigh && pA->uMid == pB->uMid;
}

// 1 when all 6 bytes of the entry's number are in use: its string goes on beyond them.
static int KeyFull(const FoldEntry* pEntry)
{
    return (pEntry->uMid & 0xFF) != 0;
}

// Gives each entry the number of its string's 6 bytes from iDepth on (the strings are known
// to be at least iDepth bytes long). The strings lie anywhere: those of the next entries are
// asked for ahead of use.
static void MakeKeys(int iMode, FoldEntry* pA, size_t n, size_t iDepth, const struct FoldStrings* pStrings)
{
    for (size_t i = 0; i < n; ++i) {
        if (i + 8 < n) {   // the 8 bytes that FoldKeyOf reads, which may lie on two cache lines
            const char* pAhead = FoldString(pStrings, pA[i + 8].uAt) + iDepth;
            ScanPrefetch(iMode, pAhead);
            ScanPrefetch(iMode, pAhead + 7);
        }
        const char* psz = FoldString(pStrings, pA[i].uAt) + iDepth;
        size_t cb = pA[i].cb;
        size_t cbLeft = cb < FOLD_LONG ? cb - iDepth : LongLeft(pStrings, pA[i].uAt, iDepth);
        FoldKeyOf(&pA[i], psz, cbLeft, (pA[i].uAt & FOLD_LISTED) == 0);
    }
}

// Below this many entries a group is sorted by SortFew.
#define FOLD_FEW 32

// The entries of a group that the sort moves through a block of its own rather than in place.
#define FOLD_SPREAD 32768

// What the steps of one sort share: the scans' form (scan.h), the strings, and a block of
// cSpread entries (0: none) through which a group of that many entries or fewer is moved.
struct FoldSorting {
    int iMode;
    const struct FoldStrings* pStrings;
    struct FoldEntry* pSpread;
    size_t cSpread;
};

// 1 when entry a's number goes before entry b's, by their 6 bytes.
static inline int NumberBefore(const FoldEntry* pA, const FoldEntry* pB)
{
    return pA->uHigh != pB->uHigh ? pA->uHigh < pB->uHigh : pA->uMid < pB->uMid;
}

// Sorts the n entries of pA (a few) by their numbers, by straight insertion.
static void SortFew(FoldEntry* pA, size_t n)
{
    for (size_t i = 1; i < n; ++i) {
        FoldEntry moving = pA[i];
        size_t j = i;
        while (j > 0 && NumberBefore(&moving, &pA[j - 1])) {
            pA[j] = pA[j - 1];
            --j;
        }
        pA[j] = moving;
    }
}

// Sorts the n entries of pA in place by their numbers, which agree above byte iByte (6: the
// highest). Byte by byte from the highest: each step counts the entries of each of 256
// groups and moves them to their group's place. The largest group goes on in the loop and
// the others in calls of their own, so calls nest at most log2(n) deep; small groups are
// sorted by SortFew. The entries of equal numbers stay together, in no fixed order.
static void SortKeyed(const struct FoldSorting* pSort, FoldEntry* pA, size_t n, int iByte)
{
    size_t aCount[256];
    size_t i;

    while (n >= FOLD_FEW) {
        // A group of equal numbers (a line many times over) is seen in one pass.
        for (i = 1; i < n && SameKey(&pA[i], &pA[0]); ++i) {
        }
        if (i == n)
            return;
        // A byte that all of them share is passed over; some byte below it differs.
        size_t at;
        for (;;) {
            at = KeyByteAt(iByte);
            memset(aCount, 0, sizeof aCount);
            for (i = 0; i < n; ++i)
                ++aCount[ByteAt(&pA[i], at)];
            if (aCount[ByteAt(&pA[0], at)] != n)
                break;
            --iByte;
        }
        // The groups that have entries lie from uFirst to uLast: only those are passed over.
        unsigned int uFirst = 0;
        unsigned int uLast = 255;
        while (aCount[uFirst] == 0)
            ++uFirst;
        while (aCount[uLast] == 0)
            --uLast;
        size_t aNext[256];   // the next place to fill in each group
        size_t aEnd[256];
        size_t iStart = 0;
        unsigned int uLargest = uFirst;
        unsigned int uDigit;
        for (uDigit = uFirst; uDigit <= uLast; ++uDigit) {
            aNext[uDigit] = iStart;
            iStart += aCount[uDigit];
            aEnd[uDigit] = iStart;
            if (aCount[uDigit] > aCount[uLargest])
                uLargest = uDigit;
        }
        if (n <= pSort->cSpread) {
            // Each entry in turn to its group's next place in the block, and all of them
            // back: no move waits for the one before, as the exchanges below do.
            for (i = 0; i < n; ++i)
                pSort->pSpread[aNext[ByteAt(&pA[i], at)]++] = pA[i];
            memcpy(pA, pSort->pSpread, n * sizeof *pA);
        } else {
            // Each entry of a group's part still to fill is exchanged with the one where its
            // own group is filled next, where it stays; the entries that come back to that part
            // are taken in the next pass over the groups. No move waits for the one before (an
            // entry's place is known before the entry before it has moved), and each move puts
            // one entry in its place for good: n moves in all. The prefetch keeps the groups'
            // next places at hand.
            int bLeft;
            do {
                bLeft = 0;
                for (uDigit = uFirst; uDigit <= uLast; ++uDigit) {
                    const size_t iTo = aEnd[uDigit];
                    for (i = aNext[uDigit]; i < iTo; ++i) {
                        const size_t iPlace = aNext[ByteAt(&pA[i], at)]++;
                        FoldEntry moving = pA[i];
                        pA[i] = pA[iPlace];
                        pA[iPlace] = moving;
                        ScanPrefetch(pSort->iMode, &pA[iPlace + 16]);
                    }
                    bLeft |= aNext[uDigit] < iTo;
                }
            } while (bLeft);
        }
        for (uDigit = uFirst, iStart = 0; uDigit <= uLast; iStart += aCount[uDigit], ++uDigit) {
            if (aCount[uDigit] < 2 || uDigit == uLargest)
                continue;
            if (aCount[uDigit] < FOLD_FEW)
                SortFew(pA + iStart, aCount[uDigit]);
            else
                SortKeyed(pSort, pA + iStart, aCount[uDigit], iByte - 1);
        }
        pA += aEnd[uLargest] - aCount[uLargest];
        n = aCount[uLargest];
        if (--iByte < 1)   // the group's numbers are equal throughout
            return;
    }
    SortFew(pA, n);
}

// Entries ahead of the one in hand whose strings the search for equal numbers asks for.
#define FOLD_AHEAD 32

// Sorts the n entries of pA, whose strings agree in their first iDepth bytes and whose
// numbers are those of the 6 bytes from iDepth on: by their numbers, and then each run of
// equal numbers with all 6 bytes in use by the numbers of their next 6 bytes, the same way.
// The runs are found in one pass over the sorted entries, which asks for the strings of the
// entries with all 6 bytes in use some entries ahead of their numbers' making, so that their
// waits overlap (a run met in the sort itself waited alone). The largest run goes on in the loop and the others in
// calls of their own, each at most half of the entries: calls nest at most log2(n) deep.
static void SortFrom(const struct FoldSorting* pSort, FoldEntry* pA, size_t n, size_t iDepth)
{
    const int iMode = pSort->iMode;
    const struct FoldStrings* pStrings = pSort->pStrings;

    for (;;) {
        size_t iLargest = 0;
        size_t cLargest = 0;
        size_t iAhead = 0;
        size_t i;
        size_t j;
        SortKeyed(pSort, pA, n, 6);
        for (i = 0; i < n; i = j) {
            // Most entries with all 6 bytes in use are in runs, and the others' requests cost
            // less than a test that tells them apart, which would often mispredict.
            for (; iAhead < n && iAhead < i + FOLD_AHEAD; ++iAhead) {   // the 8 bytes that FoldKeyOf will read
                const char* pNext = FoldString(pStrings, pA[iAhead].uAt) + iDepth + 6;
                ScanPrefetch(iMode, pNext);
                ScanPrefetch(iMode, pNext + 7);
            }
            for (j = i + 1; j < n && SameKey(&pA[j], &pA[i]); ++j) {
            }
            if (j - i < 2 || !KeyFull(&pA[i]))
                continue;
            size_t iRun = i;
            size_t cRun = j - i;
            if (cRun > cLargest) {   // the largest so far waits; the one before goes now
                iRun = iLargest;
                iLargest = i;
                cRun = cLargest;
                cLargest = j - i;
            }
            if (cRun > 0) {
                MakeKeys(iMode, pA + iRun, cRun, iDepth + 6, pStrings);
                SortFrom(pSort, pA + iRun, cRun, iDepth + 6);
            }
        }
        if (cLargest == 0)
            return;
        pA += iLargest;
        n = cLargest;
        iDepth += 6;
        MakeKeys(iMode, pA, n, iDepth, pStrings);
    }
}

void FoldSort(int iMode, struct FoldEntry* pEntries, size_t n, const struct FoldStrings* pStrings)
{
    struct FoldSorting sort;

    // Without the block (no memory for it) every group is sorted in place.
    sort.iMode = iMode;
    sort.pStrings = pStrings;
    sort.cSpread = n < FOLD_SPREAD ? n : FOLD_SPREAD;
    sort.pSpread = (struct FoldEntry*)malloc(sort.cSpread * sizeof *sort.pSpread);
    if (sort.pSpread == NULL)
        sort.cSpread = 0;
    SortFrom(&sort, pEntries, n, 0);
    free(sort.pSpread);
}

int FoldSameText(int iMode, const struct FoldEntry* pA, size_t cb, const struct FoldEntry* pB,
                 const struct FoldStrings* pStrings)
{
    // A string of fewer than 6 bytes is its number whole (the sort takes the next bytes'
    // numbers only where all 6 are in use): equal numbers and lengths are equal strings.
    if (cb < 6)
        return 1;
    if (pA->cb == FOLD_LONG && FoldLength(iMode, pB, pStrings) != cb)
        return 0;
    return FoldEqual(FoldString(pStrings, pA->uAt), FoldString(pStrings, pB->uAt), cb);
}

// Four bytes at a time, folded only where they differ. The last four end with the texts,
// over bytes already compared where cb is no multiple of four.
int FoldEqual(const char* psz1, const char* psz2, size_t cb)
{
    unsigned int w1 = 0;
    unsigned int w2 = 0;
    size_t i;

    if (cb < 4) {
        memcpy(&w1, psz1, cb);
        memcpy(&w2, psz2, cb);
        return w1 == w2 || FoldWord(w1) == FoldWord(w2);
    }
    for (i = 0; i + 4 < cb; i += 4) {
        memcpy(&w1, psz1 + i, 4);
        memcpy(&w2, psz2 + i, 4);
        if (w1 != w2 && FoldWord(w1) != FoldWord(w2))
            return 0;
    }
    memcpy(&w1, psz1 + cb - 4, 4);
    memcpy(&w2, psz2 + cb - 4, 4);
    return w1 == w2 || FoldWord(w1) == FoldWord(w2);
}
