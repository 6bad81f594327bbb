// How skcall reaches the library's exports: on Windows by loading setupkit.dll from its own
// folder, as a setup procedure does; in the development build by direct calls.
#pragma once

#include <stddef.h>

struct SkLibrary {
    void* handle;
};

// 0 when the library is ready; otherwise a one-line reason in `why`.
int skOpenLibrary(struct SkLibrary* lib, char* why, size_t cbWhy);
// The export's address by name, or by ordinal when bOrdinal is set; null when missing.
void* skFindExport(struct SkLibrary* lib, const char* name, int ordinal, int bOrdinal);
void skCloseLibrary(struct SkLibrary* lib);
