// The development build links the library itself: an export that is not built yet is a
// weak reference left unresolved, and answers as missing.
#include <string.h>

#include "bind.h"
#include "setupkit.h"

extern "C" {
int CountDir(const char* str) __attribute__((weak));
int IsHttpRunning(const char* pszHost, unsigned short usPort) __attribute__((weak));
int mergefiles(struct lstHead* ptrHead, char* szNewfile) __attribute__((weak));
int sk_getServerDependents(const char* pName, char* retString, unsigned long sizeRetString)
    __attribute__((weak));
int sk_gethostname(char* name, int cbNameLength) __attribute__((weak));
}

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
