// The case-folded sort: a radix sort on the strings' first bytes, folded, taken eight at a
// time as one number, with a three-way radix quicksort for what the numbers leave tied.
#include "platform.h"
#include "foldsort.h"

// The letter folding of _stricmp in the run-time's default locale: A to Z become a to z.
static unsigned int Folded(const char* psz, size_t iAt)
{
    unsigned int c = (unsigned char)psz[iAt];
    return c - 'A' < 26u ? c + ('a' - 'A') : c;
}

// Sorts n entries whose strings are known to agree, folded, in their first iDepth bytes:
// straight insertion, comparing from there on.
static void InsertionSort(char** pEntries, size_t n, size_t iDepth)
{
    for (size_t i = 1; i < n; ++i) {
        char* pMoving = pEntries[i];
        size_t j = i;
        while (j > 0) {
            const char* pPrev = pEntries[j - 1];
            size_t k = iDepth;
            while (Folded(pPrev, k) == Folded(pMoving, k) && pPrev[k] != '\0')
                ++k;
            if (Folded(pPrev, k) <= Folded(pMoving, k))
                break;
            pEntries[j] = pEntries[j - 1];
            --j;
        }
        pEntries[j] = pMoving;
    }
}

// The sort: ascending in the order of compare, equal entries in no fixed order. A three-way
// radix quicksort on the folded bytes: the entries are split by their byte at iDepth into
// smaller, equal and greater ones, and the equal ones go on with the next byte (unless that
// byte ended them all). The two smaller of the three groups are sorted by a call of their
// own and the largest by the loop, so calls nest at most log2(n) deep.
static void SortEntries(char** pEntries, size_t n, size_t iDepth)
{
    while (n > 1) {
        if (n < 12) {
            InsertionSort(pEntries, n, iDepth);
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
            char* pSwap = pEntries[i];
            if (u < uPivot) {
                pEntries[i++] = pEntries[iLess];
                pEntries[iLess++] = pSwap;
            } else if (u > uPivot) {
                pEntries[i] = pEntries[--iGreater];
                pEntries[iGreater] = pSwap;
            } else {
                ++i;
            }
        }
        size_t cLess = iLess, cEqual = iGreater - iLess, cGreater = n - iGreater;
        char** pEqual = pEntries + iLess;
        char** pGreater = pEntries + iGreater;
        if (uPivot == 0)   // the equal ones have ended: they are equal throughout
            cEqual = 0;
        if (cEqual >= cLess && cEqual >= cGreater) {
            SortEntries(pEntries, cLess, iDepth);
            SortEntries(pGreater, cGreater, iDepth);
            pEntries = pEqual;
            n = cEqual;
            ++iDepth;
        } else if (cLess >= cGreater) {
            SortEntries(pEqual, cEqual, iDepth + 1);
            SortEntries(pGreater, cGreater, iDepth);
            n = cLess;
        } else {
            SortEntries(pEntries, cLess, iDepth);
            SortEntries(pEqual, cEqual, iDepth + 1);
            pEntries = pGreater;
            n = cGreater;
        }
    }
}

// A line-table entry with the first 8 bytes of its string, folded, as one number (the first
// byte highest, zeros after the string's end): numbers in ascending order are strings in
// ascending order, and equal numbers are equal strings unless all 8 bytes are in use.
struct KeyedEntry {
    unsigned long long ullKey;
    char* pString;
};

// Gives each entry the number of its string's 8 bytes from iDepth on (the strings are known
// to be longer than iDepth bytes).
static void MakeKeys(KeyedEntry* pA, size_t n, size_t iDepth)
{
    for (size_t i = 0; i < n; ++i) {
        const char* psz = pA[i].pString + iDepth;
        if (i + 16 < n)
            __builtin_prefetch(pA[i + 16].pString + iDepth);
        unsigned long long ullKey = 0;
        int k = 0;
        while (k < 8 && psz[k] != '\0') {
            ullKey = (ullKey << 8) | Folded(psz, (size_t)k);
            ++k;
        }
        if (k == 0)
            ullKey = 0;
        else if (k < 8)
            ullKey <<= 8 * (8 - k);   // zeros after the end
        pA[i].ullKey = ullKey;
    }
}

// Sorts the n entries of pA, whose strings agree in their first iDepth bytes and whose
// numbers (of the 8 bytes from iDepth) agree above byte iByte (7: the highest), and puts
// their strings in order into pOut; pScratch has room for n entries. Byte by byte from the
// highest: each step spreads the entries over 256 groups, which soon fit in the cache; the
// largest group goes on in the loop and the others in calls of their own, so calls nest at
// most log2(n) deep. Entries whose numbers all tie with the 8 bytes in use get the numbers
// of their next 8 bytes; small groups are sorted by straight insertion.
static void SortKeyed(KeyedEntry* pA, KeyedEntry* pScratch, size_t n, size_t iDepth, int iByte, char** pOut)
{
    size_t aCount[256];
    size_t i;

    for (;;) {
        while (n >= 32 && iByte >= 0) {
            memset(aCount, 0, sizeof aCount);
            for (i = 0; i < n; ++i)
                ++aCount[(pA[i].ullKey >> (8 * iByte)) & 0xFF];
            if (aCount[(pA[0].ullKey >> (8 * iByte)) & 0xFF] != n)
                break;
            --iByte;   // a byte that all of them share
        }
        if (n < 32)
            break;
        if (iByte < 0) {   // all the numbers are equal
            if ((pA[0].ullKey & 0xFF) == 0) {   // and the strings ended: equal throughout
                for (i = 0; i < n; ++i)
                    pOut[i] = pA[i].pString;
                return;
            }
            iDepth += 8;
            MakeKeys(pA, n, iDepth);
            iByte = 7;
            continue;
        }
        size_t aStart[256];
        size_t iStart = 0;
        size_t iLargest = 0;
        int iDigit;
        for (iDigit = 0; iDigit < 256; ++iDigit) {
            aStart[iDigit] = iStart;
            iStart += aCount[iDigit];
            if (aCount[iDigit] > aCount[iLargest])
                iLargest = (size_t)iDigit;
        }
        for (i = 0; i < n; ++i)
            pScratch[aStart[(pA[i].ullKey >> (8 * iByte)) & 0xFF]++] = pA[i];
        for (iDigit = 0, iStart = 0; iDigit < 256; iStart += aCount[iDigit], ++iDigit)
            if (aCount[iDigit] > 0 && (size_t)iDigit != iLargest)
                SortKeyed(pScratch + iStart, pA + iStart, aCount[iDigit], iDepth, iByte - 1, pOut + iStart);
        iStart = aStart[iLargest] - aCount[iLargest];
        KeyedEntry* pSwap = pA;
        pA = pScratch + iStart;
        pScratch = pSwap + iStart;
        pOut += iStart;
        n = aCount[iLargest];
        --iByte;
    }
    for (i = 1; i < n; ++i) {
        KeyedEntry moving = pA[i];
        size_t j = i;
        while (j > 0 && pA[j - 1].ullKey > moving.ullKey) {
            pA[j] = pA[j - 1];
            --j;
        }
        pA[j] = moving;
    }
    for (i = 0; i < n; ++i)
        pOut[i] = pA[i].pString;
    for (i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && pA[j].ullKey == pA[i].ullKey)
            ++j;
        if (j - i > 1 && (pA[i].ullKey & 0xFF) != 0)
            SortEntries(pOut + i, j - i, iDepth + 8);
        i = j;
    }
}

// Each entry gets the number of its string's first 8 bytes, and the entries are sorted by
// these (SortKeyed), so that the strings themselves are seldom visited. Without memory for
// the numbers the entries are sorted in place.
void FoldSort(char** pBlock, size_t n)
{
    KeyedEntry* pKeys;
    size_t i;

    if (n < 64 || n > ((size_t)-1) / (2 * sizeof(KeyedEntry))) {
        SortEntries(pBlock, n, 0);
        return;
    }
    pKeys = (KeyedEntry*)malloc(2 * n * sizeof(KeyedEntry));
    if (pKeys == NULL) {
        SortEntries(pBlock, n, 0);
        return;
    }
    for (i = 0; i < n; ++i)
        pKeys[i].pString = pBlock[i];
    MakeKeys(pKeys, n, 0);
    SortKeyed(pKeys, pKeys + n, n, 0, 7, pBlock);
    free(pKeys);
}

int FoldEqual(const char* psz1, const char* psz2, size_t cb)
{
    size_t i;

    for (i = 0; i < cb; i++)
        if (psz1[i] != psz2[i] && Folded(psz1, i) != Folded(psz2, i))
            return 0;
    return 1;
}
