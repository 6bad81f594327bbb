// Loads setupkit.dll from the folder of this program and resolves its exports; the program
// starts from the wide command line (built with -municode).
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bind.h"

int wmain(int argc, wchar_t* argv[])
{
    return skMain(argc, argv);
}

int skOpenLibrary(struct SkLibrary* lib, char* why, size_t cbWhy)
{
    char szPath[MAX_PATH + 16];
    DWORD cch = GetModuleFileNameA(NULL, szPath, MAX_PATH);
    char* pSlash;

    lib->handle = NULL;
    if (cch == 0 || cch >= MAX_PATH) {
        snprintf(why, cbWhy, "cannot tell the folder of this program (error %lu)", GetLastError());
        return -1;
    }
    szPath[cch] = '\0';
    pSlash = strrchr(szPath, '\\');
    strcpy(pSlash ? pSlash + 1 : szPath, "setupkit.dll");
    lib->handle = (void*)LoadLibraryA(szPath);
    if (lib->handle == NULL) {
        snprintf(why, cbWhy, "cannot load %s (error %lu)", szPath, GetLastError());
        return -1;
    }
    return 0;
}

void* skFindExport(struct SkLibrary* lib, const char* name, int ordinal, int bOrdinal)
{
    LPCSTR lpProc = bOrdinal ? (LPCSTR)MAKEINTRESOURCEA(ordinal) : name;
    return (void*)GetProcAddress((HMODULE)lib->handle, lpProc);
}

void skCloseLibrary(struct SkLibrary* lib)
{
    if (lib->handle != NULL)
        FreeLibrary((HMODULE)lib->handle);
    lib->handle = NULL;
}

// Both conversions with the system's calls: the size first, then the text.
static char* Convert(UINT codePage, const wchar_t* text, int cch)
{
    int cb = cch == 0 ? 0 : WideCharToMultiByte(codePage, 0, text, cch, NULL, 0, NULL, NULL);
    char* out = (char*)malloc((size_t)cb + 1);
    if (out == NULL)
        return NULL;
    if (cb > 0)
        cb = WideCharToMultiByte(codePage, 0, text, cch, out, cb, NULL, NULL);
    out[cb > 0 ? cb : 0] = '\0';
    return out;
}

char* skToAnsi(const wchar_t* text)
{
    return Convert(CP_ACP, text, (int)wcslen(text));
}

char* skToUtf8(const wchar_t* text, size_t cch)
{
    return Convert(CP_UTF8, text, (int)cch);
}
