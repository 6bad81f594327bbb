// The case-folded sort of the library, and its equality: ascending in the order of _stricmp
// in the run-time's default locale (A to Z taken as a to z, bytes compared unsigned), equal
// entries in no fixed order. The strings are not moved. A module includes platform.h before
// this header.
#pragma once

// Sorts the n string addresses at pEntries by their strings, and the strings' lengths at
// pLengths (one for each entry, in the same order) with them.
void FoldSort(char** pEntries, unsigned int* pLengths, size_t n);

// 1 when the cb bytes at psz1 and psz2 are equal with A to Z taken as a to z, else 0: the
// equality of _stricmp for strings of the same length.
int FoldEqual(const char* psz1, const char* psz2, size_t cb);
