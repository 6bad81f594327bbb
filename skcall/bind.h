// How skcall reaches the library's exports and its own command line: on Windows by loading
// setupkit.dll from its own folder, as a setup procedure does, with the arguments taken from
// the wide command line; in the development build by direct calls, with the arguments
// decoded from UTF-8.
#pragma once

#include <stddef.h>

struct SkLibrary {
    void* handle;
};

// The program proper (skcall.cpp), called by the platform's entry point with the wide
// command line.
int skMain(int argc, wchar_t* argv[]);

// 0 when the library is ready; otherwise a one-line reason in `why`.
int skOpenLibrary(struct SkLibrary* lib, char* why, size_t cbWhy);
// The export's address by name, or by ordinal when bOrdinal is set; null when missing.
void* skFindExport(struct SkLibrary* lib, const char* name, int ordinal, int bOrdinal);
void skCloseLibrary(struct SkLibrary* lib);

// The text in the ANSI code page, with the system's default conversion (best fit, then '?'),
// as a Unicode installer hands text to a narrow export; null when out of memory. Freed with
// free().
char* skToAnsi(const wchar_t* text);
// The first cch characters of wide text as UTF-8, NUL-terminated; null when out of memory.
// Freed with free().
char* skToUtf8(const wchar_t* text, size_t cch);
