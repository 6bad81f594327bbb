// The case-folded sort of the library, and its equality: ascending in the order of _stricmp
// in the run-time's default locale (A to Z taken as a to z, bytes compared unsigned), equal
// entries in no fixed order. The strings are not moved. A module includes platform.h before
// this header.
#pragma once

// An entry to sort: the first 6 bytes of its string, folded, as one number in two parts (the
// first byte highest, zeros after the string's end), the string's length (FOLD_LONG for that
// many bytes or more), and where its string lies. No string holds a NUL, so that numbers whose
// 6 bytes are in ascending order are strings in ascending order, and equal 6 bytes are equal
// strings unless all 6 are in use. Packed: 11 bytes in either width, one line's entry being
// the most of the merge's memory beside the file's bytes; parts of 32 and 16 bits, so that a
// 32-bit build takes a byte out with one shift.
struct __attribute__((packed)) FoldEntry {
    unsigned int uHigh;     // bytes 0 to 3
    unsigned short uMid;    // bytes 4 and 5
    unsigned char cb;       // the length
    unsigned int uAt;       // the string: its offset in the text, or FOLD_LISTED and its index
};                          // among the listed strings

#define FOLD_LONG 255u
#define FOLD_LISTED 0x80000000u

// Where the entries' strings lie: a text of cbText bytes, fewer than 2 GiB, whose strings are
// its lines (each ends at its LF, or at a CR just before the LF, or with the text) and which
// has 8 bytes after any of its bytes that can be read, the one after its end not an LF; and a
// table of other strings, each NUL-terminated.
struct FoldStrings {
    const char* pText;
    size_t cbText;
    const char* const* ppListed;
};

inline const char* FoldString(const struct FoldStrings* pStrings, unsigned int uAt)
{
    return (uAt & FOLD_LISTED) != 0 ? pStrings->ppListed[uAt & ~FOLD_LISTED] : pStrings->pText + uAt;
}

// The four bytes of w with A to Z taken as a to z, the other bytes as they are: a byte gets
// the bit 0x20 when it lies from 'A' to 'Z'. No carry crosses from one byte to the next.
inline unsigned int FoldWord(unsigned int w)
{
    unsigned int lo = w & 0x7F7F7F7Fu;
    unsigned int upper = (lo + 0x3F3F3F3Fu) & ~(lo + 0x25252525u) & ~w & 0x80808080u;
    return w | upper >> 2;
}

// Gives the entry the number of the 6 bytes at psz, of which cbLeft belong to the string
// (zeros for the others), taken a word at a time; bReadAhead: 8 bytes can be read.
inline void FoldKeyOf(struct FoldEntry* pEntry, const char* psz, size_t cbLeft, int bReadAhead)
{
    unsigned int aWord[2] = {0, 0};

    if (cbLeft >= 8 || bReadAhead) {   // beyond the 6th byte, at most the string's NUL
        memcpy(aWord, psz, 8);
    } else {
        for (size_t k = 0; k < cbLeft && k < 6; ++k)
            ((unsigned char*)aWord)[k] = (unsigned char)psz[k];
    }
    if (cbLeft < 4) {
        aWord[0] &= (1u << (8 * cbLeft)) - 1;
        aWord[1] = 0;
    } else {
        aWord[1] &= (1u << (8 * (cbLeft < 6 ? cbLeft - 4 : 2))) - 1;
    }
    unsigned int uLow = FoldWord(aWord[1]);
    pEntry->uHigh = __builtin_bswap32(FoldWord(aWord[0]));
    pEntry->uMid = (unsigned short)((uLow & 0xFF) << 8 | uLow >> 8);
}

// Gives the entry, whose uAt is set, the number of its string's first 6 bytes and its length
// cb.
inline void FoldKey(struct FoldEntry* pEntry, const struct FoldStrings* pStrings, size_t cb)
{
    pEntry->cb = (unsigned char)(cb < FOLD_LONG ? cb : FOLD_LONG);
    FoldKeyOf(pEntry, FoldString(pStrings, pEntry->uAt), cb, (pEntry->uAt & FOLD_LISTED) == 0);
}

// The length of the entry's string, as the entry holds it, or measured to its end where it is
// long.
size_t FoldLength(int iMode, const struct FoldEntry* pEntry, const struct FoldStrings* pStrings);

// Sorts the n entries by their strings; their numbers are made (FoldKey). The sort's own
// prefetches take the scan form iMode (scan.h). Afterwards an entry's number may be that of
// later bytes of its string, where the sort went deeper, and its length stays: two entries
// whose strings are equal have equal numbers. The sort takes a block of its own for up to
// 32,768 entries (FOLD_SPREAD, foldsort.cpp), and sorts in place where it has no memory for it.
void FoldSort(int iMode, struct FoldEntry* pEntries, size_t n, const struct FoldStrings* pStrings);

// FoldSame for two entries of the same number and length.
int FoldSameText(int iMode, const struct FoldEntry* pA, size_t cb, const struct FoldEntry* pB,
                 const struct FoldStrings* pStrings);

// 1 when the strings of two entries of the sorted table are equal (with A to Z taken as a to
// z), the first of length cb; else 0. Inline, as most neighbours differ in their numbers or
// lengths: only those that do not take the call.
inline int FoldSame(int iMode, const struct FoldEntry* pA, size_t cb, const struct FoldEntry* pB,
                    const struct FoldStrings* pStrings)
{
    if (pA->uHigh != pB->uHigh || pA->uMid != pB->uMid || pA->cb != pB->cb)
        return 0;
    return FoldSameText(iMode, pA, cb, pB, pStrings);
}

// 1 when the cb bytes at psz1 and psz2 are equal with A to Z taken as a to z, else 0: the
// equality of _stricmp for strings of the same length.
int FoldEqual(const char* psz1, const char* psz2, size_t cb);
