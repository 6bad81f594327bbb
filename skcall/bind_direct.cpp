// The development build links the library itself: the exports are plain calls. The arguments
// come as UTF-8 and are decoded by the development platform's calls (convert.cpp converts the
// text back).
#include "platform.h"

#include <string.h>

#include "bind.h"
#include "setupkit.h"

int main(int argc, char* argv[])
{
    wchar_t** wargv = (wchar_t**)malloc(((size_t)argc + 1) * sizeof(wchar_t*));
    if (wargv == NULL)
        return 2;
    wargv[argc] = NULL;
    for (int i = 0; i < argc; ++i) {
        int cch = MultiByteToWideChar(CP_UTF8, 0, argv[i], -1, NULL, 0);
        wargv[i] = (wchar_t*)malloc((cch > 0 ? (size_t)cch : 1) * sizeof(wchar_t));
        if (wargv[i] == NULL)
            return 2;
        wargv[i][0] = L'\0';
        if (cch > 0)
            MultiByteToWideChar(CP_UTF8, 0, argv[i], -1, wargv[i], cch);
    }
    return skMain(argc, wargv);
}

int skOpenLibrary(struct SkLibrary* lib, char*, size_t)
{
    lib->handle = nullptr;
    return 0;
}

// The exports that this tree holds.
void* skFindExport(struct SkLibrary*, const char* name, int ordinal, int bOrdinal)
{
    struct Export {
        const char* name;
        int ordinal;
        void* address;
    };
    const Export exports[] = {
        {"CountDir", 1, (void*)&CountDir},
        {"IsHttpRunning", 2, (void*)&IsHttpRunning},
        {"mergefiles", 3, (void*)&mergefiles},
        {"sk_getServerDependents", 4, (void*)&sk_getServerDependents},
        {"sk_gethostname", 5, (void*)&sk_gethostname},
        {"CountDirW", 6, (void*)&CountDirW},
        {"IsHttpRunningW", 7, (void*)&IsHttpRunningW},
        {"mergefilesW", 8, (void*)&mergefilesW},
        {"sk_getServerDependentsW", 9, (void*)&sk_getServerDependentsW},
        {"sk_gethostnameW", 10, (void*)&sk_gethostnameW},
    };
    for (const Export& e : exports)
        if (bOrdinal ? e.ordinal == ordinal : strcmp(e.name, name) == 0)
            return e.address;
    return nullptr;
}

void skCloseLibrary(struct SkLibrary*) {}
