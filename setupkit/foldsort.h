// The case-folded sort of the library, and its equality: ascending in the order of _stricmp
// in the run-time's default locale (A to Z taken as a to z, bytes compared unsigned), equal
// entries in no fixed order. The strings are not moved. A module includes platform.h before
// this header.
#pragma once

// An entry to sort: the first 8 bytes of its string, folded, as one number in two halves
// (the first byte highest, zeros after the string's end), so that numbers in ascending order
// are strings in ascending order, and equal numbers are equal strings unless all 8 bytes are
// in use; where its string lies; and its length. Halves of 32 bits, so that a 32-bit build
// takes a byte out with one shift; 16 bytes in either width.
struct FoldEntry {
    unsigned int uHigh;   // bytes 0 to 3
    unsigned int uLow;    // bytes 4 to 7
    unsigned int uAt;     // the string: its offset in the text, or FOLD_LISTED and its index
    unsigned int cb;      // among the listed strings
};

#define FOLD_LISTED 0x80000000u

// Where the entries' strings lie: a text of fewer than 2 GiB, whose strings end with a NUL
// and have 8 bytes after their start that can be read, and a table of other strings, each
// NUL-terminated.
struct FoldStrings {
    const char* pText;
    const char* const* ppListed;
};

inline const char* FoldString(const struct FoldStrings* pStrings, unsigned int uAt)
{
    return (uAt & FOLD_LISTED) != 0 ? pStrings->ppListed[uAt & ~FOLD_LISTED] : pStrings->pText + uAt;
}

// Gives the entry, whose uAt and cb are set, the number of its string's first 8 bytes.
void FoldKey(struct FoldEntry* pEntry, const struct FoldStrings* pStrings);

// Sorts the n entries by their strings; their numbers are made (FoldKey). The sort's own
// prefetches take the scan form iMode (scan.h).
void FoldSort(int iMode, struct FoldEntry* pEntries, size_t n, const struct FoldStrings* pStrings);

// 1 when the cb bytes at psz1 and psz2 are equal with A to Z taken as a to z, else 0: the
// equality of _stricmp for strings of the same length.
int FoldEqual(const char* psz1, const char* psz2, size_t cb);
