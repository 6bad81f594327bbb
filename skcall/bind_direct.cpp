// The development build links the library itself: the exports are plain calls.
#include <string.h>

#include "bind.h"
#include "setupkit.h"

int skOpenLibrary(struct SkLibrary* lib, char*, size_t)
{
    lib->handle = nullptr;
    return 0;
}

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
    };
    for (const Export& e : exports)
        if (bOrdinal ? e.ordinal == ordinal : strcmp(e.name, name) == 0)
            return e.address;
    return nullptr;
}

void skCloseLibrary(struct SkLibrary*) {}
