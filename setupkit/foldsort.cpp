// The case-folded sort: a radix sort in place on the strings' first bytes, folded, taken
// eight at a time as one number; without memory for the numbers, a three-way radix
// quicksort of the strings' addresses.
#include "platform.h"
#include "foldsort.h"

// The letter folding of _stricmp in the run-time's default locale: A to Z become a to z.
static unsigned int Folded(const char* psz, size_t iAt)
{
    unsigned int c = (unsigned char)psz[iAt];
    return c - 'A' < 26u ? c + ('a' - 'A') : c;
}

// Exchanges entries i and j, and their lengths with them.
static void SwapEntries(char** pEntries, unsigned int* pLengths, size_t i, size_t j)
{
    char* pString = pEntries[i];
    unsigned int cb = pLengths[i];

    pEntries[i] = pEntries[j];
    pLengths[i] = pLengths[j];
    pEntries[j] = pString;
    pLengths[j] = cb;
}

// Sorts n entries whose strings are known to agree, folded, in their first iDepth bytes:
// straight insertion, comparing from there on. Each length moves with its entry.
static void InsertionSort(char** pEntries, unsigned int* pLengths, size_t n, size_t iDepth)
{
    for (size_t i = 1; i < n; ++i) {
        char* pMoving = pEntries[i];
        unsigned int cbMoving = pLengths[i];
        size_t j = i;
        while (j > 0) {
            const char* pPrev = pEntries[j - 1];
            size_t k = iDepth;
            while (Folded(pPrev, k) == Folded(pMoving, k) && pPrev[k] != '\0')
                ++k;
            if (Folded(pPrev, k) <= Folded(pMoving, k))
                break;
            pEntries[j] = pEntries[j - 1];
            pLengths[j] = pLengths[j - 1];
            --j;
        }
        pEntries[j] = pMoving;
        pLengths[j] = cbMoving;
    }
}

// The sort: ascending in the order of compare, equal entries in no fixed order, each length
// moved with its entry. A three-way radix quicksort on the folded bytes: the entries are
// split by their byte at iDepth into smaller, equal and greater ones, and the equal ones go
// on with the next byte (unless that byte ended them all). The two smaller of the three
// groups are sorted by a call of their own and the largest by the loop, so calls nest at
// most log2(n) deep.
static void SortEntries(char** pEntries, unsigned int* pLengths, size_t n, size_t iDepth)
{
    while (n > 1) {
        if (n < 12) {
            InsertionSort(pEntries, pLengths, n, iDepth);
            return;
        }
        // The pivot: the median of the first, middle and last entries' bytes.
        unsigned int a = Folded(pEntries[0], iDepth);
        unsigned int b = Folded(pEntries[n / 2], iDepth);
        unsigned int c = Folded(pEntries[n - 1], iDepth);
        unsigned int uPivot = a < b ? (b < c ? b : (a < c ? c : a)) : (a < c ? a : (b < c ? c : b));
        size_t iLess = 0, i = 0, iGreater = n;
        while (i < iGreater) {
            unsigned int u = Folded(pEntries[i], iDepth);
            if (u < uPivot)
                SwapEntries(pEntries, pLengths, i++, iLess++);
            else if (u > uPivot)
                SwapEntries(pEntries, pLengths, i, --iGreater);
            else
                ++i;
        }
        size_t cLess = iLess, cEqual = iGreater - iLess, cGreater = n - iGreater;
        if (uPivot == 0)   // the equal ones have ended: they are equal throughout
            cEqual = 0;
        if (cEqual >= cLess && cEqual >= cGreater) {
            SortEntries(pEntries, pLengths, cLess, iDepth);
            SortEntries(pEntries + iGreater, pLengths + iGreater, cGreater, iDepth);
            pEntries += iLess;
            pLengths += iLess;
            n = cEqual;
            ++iDepth;
        } else if (cLess >= cGreater) {
            SortEntries(pEntries + iLess, pLengths + iLess, cEqual, iDepth + 1);
            SortEntries(pEntries + iGreater, pLengths + iGreater, cGreater, iDepth);
            n = cLess;
        } else {
            SortEntries(pEntries, pLengths, cLess, iDepth);
            SortEntries(pEntries + iLess, pLengths + iLess, cEqual, iDepth + 1);
            pEntries += iGreater;
            pLengths += iGreater;
            n = cGreater;
        }
    }
}

// A line-table entry with the first 8 bytes of its string, folded, as one number in two
// halves (the first byte highest, zeros after the string's end): numbers in ascending order
// are strings in ascending order, and equal numbers are equal strings unless all 8 bytes are
// in use. Halves of 32 bits, so that a 32-bit build takes a byte out with one shift. The
// string's length goes with it, for the caller's walk over the sorted strings. Packed: 16
// bytes in a 32-bit build, 20 in a 64-bit one.
struct __attribute__((packed)) KeyedEntry {
    unsigned int uHigh;   // bytes 0 to 3
    unsigned int uLow;    // bytes 4 to 7
    char* pString;
    unsigned int cb;
};

// Byte iByte of the entry's number (7: the highest, the string's first).
static unsigned int KeyByte(const KeyedEntry* pEntry, int iByte)
{
    return (iByte >= 4 ? pEntry->uHigh >> (8 * (iByte - 4)) : pEntry->uLow >> (8 * iByte)) & 0xFF;
}

// Reads the first and the last of the 8 bytes from iDepth on of the c entries' strings (or
// their NUL), so that the memory of strings that lie anywhere is fetched at once rather than
// one string after another (a 32-bit build has no prefetch instruction to ask for it). The
// sum of the bytes, for the caller to keep.
static unsigned int TouchKeys(const KeyedEntry* pA, size_t c, size_t iDepth)
{
    unsigned int uSum = 0;

    for (size_t i = 0; i < c; ++i) {
        size_t iLast = iDepth + 7 < pA[i].cb ? iDepth + 7 : pA[i].cb;
        uSum += (unsigned char)pA[i].pString[iDepth] + (unsigned char)pA[i].pString[iLast];
    }
    return uSum;
}

// Gives each entry the number of its string's 8 bytes from iDepth on (the strings are known
// to be longer than iDepth bytes).
static void MakeKeys(KeyedEntry* pA, size_t n, size_t iDepth)
{
    volatile unsigned int uTouched = 0;   // kept, so that the touching reads are made

    for (size_t i = 0; i < n; ++i) {
        const char* psz = pA[i].pString + iDepth;
        if (i % 32 == 0 && iDepth > 0)
            uTouched += TouchKeys(pA + i, n - i < 32 ? n - i : 32, iDepth);
        unsigned int aHalf[2] = {0, 0};
        for (int k = 0; k < 8 && psz[k] != '\0'; ++k)
            aHalf[k / 4] |= Folded(psz, (size_t)k) << (8 * (3 - k % 4));
        pA[i].uHigh = aHalf[0];
        pA[i].uLow = aHalf[1];
    }
    (void)uTouched;
}

// 1 when entry a goes before entry b: by their numbers, and when these tie with all 8 bytes
// in use, by their strings from iDepth + 8 on.
static int KeyedBefore(const KeyedEntry* pA, const KeyedEntry* pB, size_t iDepth)
{
    if (pA->uHigh != pB->uHigh)
        return pA->uHigh < pB->uHigh;
    if (pA->uLow != pB->uLow)
        return pA->uLow < pB->uLow;
    if ((pA->uLow & 0xFF) == 0)
        return 0;
    size_t k = iDepth + 8;
    while (Folded(pA->pString, k) == Folded(pB->pString, k) && pA->pString[k] != '\0')
        ++k;
    return Folded(pA->pString, k) < Folded(pB->pString, k);
}

// Sorts the n entries of pA in place, whose strings agree in their first iDepth bytes and
// whose numbers (of the 8 bytes from iDepth) agree above byte iByte (7: the highest). Byte by
// byte from the highest: each step counts the entries of each of 256 groups and moves them
// to their group's place by exchanges, so that no second table is needed; the groups soon fit
// in the cache. The largest group goes on in the loop and the others in calls of their own,
// so calls nest at most log2(n) deep. Entries whose numbers all tie with the 8 bytes in use
// get the numbers of their next 8 bytes; small groups are sorted by straight insertion.
static void SortKeyed(KeyedEntry* pA, size_t n, size_t iDepth, int iByte)
{
    size_t aCount[256];
    size_t i;

    for (;;) {
        while (n >= 32 && iByte >= 0) {
            memset(aCount, 0, sizeof aCount);
            for (i = 0; i < n; ++i)
                ++aCount[KeyByte(&pA[i], iByte)];
            if (aCount[KeyByte(&pA[0], iByte)] != n)
                break;
            --iByte;   // a byte that all of them share
        }
        if (n < 32)
            break;
        if (iByte < 0) {   // all the numbers are equal
            if ((pA[0].uLow & 0xFF) == 0)   // and the strings ended: equal throughout
                return;
            iDepth += 8;
            MakeKeys(pA, n, iDepth);
            iByte = 7;
            continue;
        }
        size_t aNext[256];   // the next place to fill in each group
        size_t aEnd[256];
        size_t iStart = 0;
        unsigned int uLargest = 0;
        unsigned int uDigit;
        for (uDigit = 0; uDigit < 256; ++uDigit) {
            aNext[uDigit] = iStart;
            iStart += aCount[uDigit];
            aEnd[uDigit] = iStart;
            if (aCount[uDigit] > aCount[uLargest])
                uLargest = uDigit;
        }
        // Each entry out of its group's place goes where its own group is filled, and the
        // one found there takes its turn, until an entry of this group comes back.
        for (uDigit = 0; uDigit < 256; ++uDigit) {
            while (aNext[uDigit] < aEnd[uDigit]) {
                KeyedEntry moving = pA[aNext[uDigit]];
                unsigned int uOf = KeyByte(&moving, iByte);
                while (uOf != uDigit) {
                    KeyedEntry found = pA[aNext[uOf]];
                    pA[aNext[uOf]++] = moving;
                    moving = found;
                    uOf = KeyByte(&moving, iByte);
                }
                pA[aNext[uDigit]++] = moving;
            }
        }
        for (uDigit = 0, iStart = 0; uDigit < 256; iStart += aCount[uDigit], ++uDigit)
            if (aCount[uDigit] > 0 && uDigit != uLargest)
                SortKeyed(pA + iStart, aCount[uDigit], iDepth, iByte - 1);
        pA += aEnd[uLargest] - aCount[uLargest];
        n = aCount[uLargest];
        --iByte;
    }
    for (i = 1; i < n; ++i) {
        KeyedEntry moving = pA[i];
        size_t j = i;
        while (j > 0 && KeyedBefore(&moving, &pA[j - 1], iDepth)) {
            pA[j] = pA[j - 1];
            --j;
        }
        pA[j] = moving;
    }
}

// Each entry gets the number of its string's first 8 bytes, and the entries are sorted by
// these (SortKeyed), so that the strings themselves are seldom visited; the lengths come back
// in the sorted order. Without memory for the numbers, the entries and their lengths are
// sorted in place.
void FoldSort(char** pBlock, unsigned int* pLengths, size_t n)
{
    KeyedEntry* pKeys;
    size_t i;

    if (n < 64 || n > ((size_t)-1) / sizeof(KeyedEntry)) {
        SortEntries(pBlock, pLengths, n, 0);
        return;
    }
    pKeys = (KeyedEntry*)malloc(n * sizeof(KeyedEntry));
    if (pKeys == NULL) {
        SortEntries(pBlock, pLengths, n, 0);
        return;
    }
    for (i = 0; i < n; ++i) {
        pKeys[i].pString = pBlock[i];
        pKeys[i].cb = pLengths[i];
    }
    MakeKeys(pKeys, n, 0);
    SortKeyed(pKeys, n, 0, 7);
    for (i = 0; i < n; ++i) {
        pBlock[i] = pKeys[i].pString;
        pLengths[i] = pKeys[i].cb;
    }
    free(pKeys);
}

// The four bytes of w with A to Z taken as a to z, the other bytes as they are: a byte gets
// the bit 0x20 when it lies from 'A' to 'Z'. No carry crosses from one byte to the next.
static unsigned int FoldWord(unsigned int w)
{
    unsigned int lo = w & 0x7F7F7F7Fu;
    unsigned int upper = (lo + 0x3F3F3F3Fu) & ~(lo + 0x25252525u) & ~w & 0x80808080u;
    return w | upper >> 2;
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
