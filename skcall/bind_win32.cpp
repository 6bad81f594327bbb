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
    // The 16 spare bytes hold the DLL's name, 13 bytes with its NUL, even when the last backslash
    // stands at the end of the longest path accepted.
    char szPath[MAX_PATH + 16];
    DWORD cch = GetModuleFileNameA(NULL, szPath, MAX_PATH);
    char* pSlash;

    lib->handle = NULL;
    // A path that does not fit is cut and its count returned as the full buffer size, so a count
    // of MAX_PATH is a failure too.
    if (cch == 0 || cch >= MAX_PATH) {
        snprintf(why, cbWhy, "cannot tell the folder of this program (error %lu)", GetLastError());
        return -1;
    }
    szPath[cch] = '\0';
    pSlash = strrchr(szPath, '\\');
    strcpy(pSlash ? pSlash + 1 : szPath, "setupkit.dll");
    lib->handle = (void*)LoadLibraryA(szPath);
    if (lib->handle == NULL) {
        // Taken at once, since the calls below can replace the thread's last error.
        DWORD err = GetLastError();
        char szSystem[256];
        const char* pszWords = szSystem;
        // Asked first because a missing file also gives ERROR_MOD_NOT_FOUND; past this test, that
        // code points to a DLL it depends on.
        if (GetFileAttributesA(szPath) == INVALID_FILE_ATTRIBUTES)
            pszWords = "there is no such file beside skcall";
        else if (err == ERROR_BAD_EXE_FORMAT)
            pszWords = sizeof(void*) == 8 ? "it is not a 64-bit DLL, as this skcall needs"
                                          : "it is not a 32-bit DLL, as this skcall needs";
        else if (err == ERROR_MOD_NOT_FOUND)
            pszWords = "a DLL that it needs is missing";
        else if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, err, 0,
                                szSystem, sizeof szSystem, NULL) == 0)
            pszWords = "the system refused it";
        else
            szSystem[strcspn(szSystem, "\r\n")] = '\0';
        snprintf(why, cbWhy, "cannot load %s: %s (error %lu)", szPath, pszWords, err);
        return -1;
    }
    return 0;
}

void* skFindExport(struct SkLibrary* lib, const char* name, int ordinal, int bOrdinal)
{
    // An ordinal travels as a pointer whose value is the number itself, which GetProcAddress tells
    // from a name by its zero high part.
    LPCSTR lpProc = bOrdinal ? (LPCSTR)MAKEINTRESOURCEA(ordinal) : name;
    return (void*)GetProcAddress((HMODULE)lib->handle, lpProc);
}

void skCloseLibrary(struct SkLibrary* lib)
{
    if (lib->handle != NULL)
        FreeLibrary((HMODULE)lib->handle);
    // Cleared so that a second close does nothing.
    lib->handle = NULL;
}
