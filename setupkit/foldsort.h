// The case-folded sort of the library, and its equality: ascending in the order of _stricmp
// in the run-time's default locale (A to Z taken as a to z, bytes compared unsigned), equal
// entries in no fixed order. The strings are not moved. A module includes platform.h before
// this header.
#pragma once

// Sorts the n string addresses at pEntries by their strings. Gives the strings' lengths in
// their new order, in a block of n that the caller frees; or null, when the sort had no
// memory for them (the entries are sorted all the same). The lengths are taken with the
// scans' form iMode (ScanMode, scan.h).
unsigned int* FoldSort(int iMode, char** pEntries, size_t n);

// 1 when the cb bytes at psz1 and psz2 are equal with A to Z taken as a to z, else 0: the
// equality of _stricmp for strings of the same length.
int FoldEqual(const char* psz1, const char* psz2, size_t cb);
