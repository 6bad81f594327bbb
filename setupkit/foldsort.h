// The case-folded sort of the library: ascending in the order of _stricmp in the run-time's
// default locale (A to Z taken as a to z, bytes compared unsigned), equal entries in no fixed
// order. The strings are not moved. A module includes platform.h before this header.
#pragma once

// Sorts the n string addresses at pEntries by their strings.
void FoldSort(char** pEntries, size_t n);
