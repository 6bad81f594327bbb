// skcall: calls one export of setupkit from the command line, as a setup procedure would,
// and prints its result (and the text it hands back) on standard output. The arguments come
// from the wide command line: a wide form gets them as they are, a narrow one converted to
// the ANSI code page as a Unicode installer converts them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "bind.h"
#include "setupkit.h"

typedef int(SKAPI* CountDirFn)(const char*);
typedef int(SKAPI* IsHttpRunningFn)(const char*, unsigned short);
typedef int(SKAPI* MergefilesFn)(struct lstHead*, char*);
typedef int(SKAPI* GetServerDependentsFn)(const char*, char*, unsigned long);
typedef int(SKAPI* GethostnameFn)(char*, int);
typedef int(SKAPI* CountDirWFn)(const wchar_t*);
typedef int(SKAPI* IsHttpRunningWFn)(const wchar_t*, unsigned short);
typedef int(SKAPI* MergefilesWFn)(struct lstHeadW*, wchar_t*);
typedef int(SKAPI* GetServerDependentsWFn)(const wchar_t*, wchar_t*, unsigned long);
typedef int(SKAPI* GethostnameWFn)(wchar_t*, int);

static void PrintUsage(FILE* out)
{
    fputs("usage: skcall [--ordinal] CountDir[W] FILE\n"
          "       skcall [--ordinal] IsHttpRunning[W] HOST PORT\n"
          "       skcall [--ordinal] mergefiles[W] FILE [STRING...]\n"
          "       skcall [--ordinal] sk_gethostname[W] [SIZE]\n"
          "       skcall [--ordinal] sk_getServerDependents[W] NAME [SIZE]\n"
          "Calls the export of setupkit (by name, or by ordinal with --ordinal) and prints its\n"
          "result on the first line and, for the last two, the text it hands back on the second:\n"
          "as its bytes for a narrow form, as UTF-8 for a wide one (W). SIZE counts bytes for a\n"
          "narrow form, characters for a wide one. A narrow form gets the arguments in the ANSI\n"
          "code page. Exit status 0 when the export was called, 2 for a usage error (a SIZE\n"
          "whose buffer cannot be had among them), a library that cannot be loaded or a missing\n"
          "export, 3 when the export wrote past the buffer's SIZE.\n",
          out);
}

static int UsageError(const char* why)
{
    fprintf(stderr, "skcall: %s (skcall --help lists the forms)\n", why);
    return 2;
}

// A whole decimal number from 0 to max; 0 when the text is one.
static int ParseNumber(const wchar_t* text, unsigned long max, unsigned long* pValue)
{
    unsigned long value = 0;
    if (*text == L'\0')
        return -1;
    for (const wchar_t* p = text; *p; ++p) {
        if (*p < L'0' || *p > L'9')
            return -1;
        unsigned long digit = (unsigned long)(*p - L'0');
        if (value > (max - digit) / 10)
            return -1;
        value = value * 10 + digit;
    }
    *pValue = value;
    return 0;
}

// Whether wide text is the ASCII name.
static int IsName(const wchar_t* text, const char* name)
{
    size_t i = 0;
    for (; name[i] != '\0'; ++i)
        if (text[i] != (wchar_t)(unsigned char)name[i])
            return 0;
    return text[i] == L'\0';
}

// The text of a caller's buffer of cb bytes, up to its NUL or its end.
static void PrintText(const char* buffer, unsigned long cb)
{
    unsigned long n = 0;
    while (n < cb && buffer[n] != '\0')
        ++n;
    fwrite(buffer, 1, n, stdout);
    fputc('\n', stdout);
}

// The same for a buffer of cch wide characters, as UTF-8.
static int PrintWideText(const wchar_t* buffer, unsigned long cch)
{
    unsigned long n = 0;
    while (n < cch && buffer[n] != L'\0')
        ++n;
    char* text = skToUtf8(buffer, n);
    if (text == NULL)
        return -1;
    fputs(text, stdout);
    fputc('\n', stdout);
    free(text);
    return 0;
}

// Guard bytes behind every buffer that an export fills: an export that writes past the size
// it was given is caught.
static const unsigned char kGuard = 0xA5;
static const size_t kGuardBytes = 64;

static int GuardIntact(const void* buffer, size_t cbSize)
{
    const unsigned char* p = (const unsigned char*)buffer + cbSize;
    for (size_t i = 0; i < kGuardBytes; ++i)
        if (p[i] != kGuard)
            return 0;
    return 1;
}

int skMain(int argc, wchar_t* argv[])
{
    struct Form {
        const char* name;
        int ordinal;
        int kind;   // 1 CountDir, 2 IsHttpRunning, 3 mergefiles, 4 sk_getServerDependents, 5 sk_gethostname
        int bWide;
        int minArgs;
        int maxArgs;   // -1: any number
    };
    const Form forms[] = {
        {"CountDir", 1, 1, 0, 1, 1},
        {"IsHttpRunning", 2, 2, 0, 2, 2},
        {"mergefiles", 3, 3, 0, 1, -1},
        {"sk_getServerDependents", 4, 4, 0, 1, 2},
        {"sk_gethostname", 5, 5, 0, 0, 1},
        {"CountDirW", 6, 1, 1, 1, 1},
        {"IsHttpRunningW", 7, 2, 1, 2, 2},
        {"mergefilesW", 8, 3, 1, 1, -1},
        {"sk_getServerDependentsW", 9, 4, 1, 1, 2},
        {"sk_gethostnameW", 10, 5, 1, 0, 1},
    };
    int iArg = 1;
    int bOrdinal = 0;
    const Form* pForm = NULL;
    char szWhy[512];
    struct SkLibrary lib;
    void* pfn;
    int nArgs;
    wchar_t** args;
    char** ansi;
    int rc;
    int status = 0;

    if (argc == 2 && (IsName(argv[1], "--help") || IsName(argv[1], "-h"))) {
        PrintUsage(stdout);
        return 0;
    }
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    if (iArg < argc && IsName(argv[iArg], "--ordinal")) {
        bOrdinal = 1;
        ++iArg;
    }
    if (iArg >= argc)
        return UsageError("no export named");
    for (const Form& f : forms)
        if (IsName(argv[iArg], f.name))
            pForm = &f;
    if (pForm == NULL) {
        char* name = skToUtf8(argv[iArg], wcslen(argv[iArg]));
        snprintf(szWhy, sizeof szWhy, "unknown export '%s'", name ? name : "?");
        free(name);
        return UsageError(szWhy);
    }
    args = argv + iArg + 1;
    nArgs = argc - iArg - 1;
    if (nArgs < pForm->minArgs || (pForm->maxArgs >= 0 && nArgs > pForm->maxArgs)) {
        snprintf(szWhy, sizeof szWhy, "wrong number of arguments for %s", pForm->name);
        return UsageError(szWhy);
    }

    // Check every argument before the library is touched.
    unsigned long ulPort = 0;
    unsigned long ulSize = pForm->kind == 4 ? 4096 : 256;
    if (pForm->kind == 2 && ParseNumber(args[1], 65535, &ulPort) != 0)
        return UsageError("PORT must be a whole number from 0 to 65535");
    if (pForm->kind == 5 && nArgs == 1 && ParseNumber(args[0], 0x7FFFFFFF, &ulSize) != 0)
        return UsageError("SIZE must be a whole number from 0 to 2147483647");
    if (pForm->kind == 4 && nArgs == 2 && ParseNumber(args[1], 0xFFFFFFFFul, &ulSize) != 0)
        return UsageError("SIZE must be a whole number from 0 to 4294967295");

    // The caller's buffer for the exports that hand back text: exactly SIZE characters of the
    // form, zeroed, then the guard. A size whose bytes and guard pass the end of the address
    // space, or that cannot be had, is the user's error, found before the library is loaded.
    size_t cbChar = pForm->bWide ? sizeof(wchar_t) : 1;
    size_t cbSize = 0;
    unsigned char* buffer = NULL;
    if (pForm->kind == 4 || pForm->kind == 5) {
        if ((size_t)ulSize > ((size_t)-1 - kGuardBytes) / cbChar) {
            snprintf(szWhy, sizeof szWhy, "SIZE %lu is too large: its buffer and guard would pass the end of memory",
                     ulSize);
            return UsageError(szWhy);
        }
        cbSize = (size_t)ulSize * cbChar;
        buffer = (unsigned char*)calloc(1, cbSize + kGuardBytes);
        if (buffer == NULL) {
            snprintf(szWhy, sizeof szWhy, "SIZE %lu is too large: its buffer cannot be allocated", ulSize);
            return UsageError(szWhy);
        }
        memset(buffer + cbSize, kGuard, kGuardBytes);
    }

    // The narrow forms' arguments in the ANSI code page.
    ansi = (char**)calloc(nArgs > 0 ? (size_t)nArgs : 1, sizeof(char*));
    if (ansi == NULL) {
        fputs("skcall: out of memory\n", stderr);
        free(buffer);
        return 2;
    }
    for (int i = 0; i < nArgs && !pForm->bWide; ++i)
        if ((ansi[i] = skToAnsi(args[i])) == NULL) {
            fputs("skcall: out of memory\n", stderr);
            free(buffer);
            return 2;
        }

    if (skOpenLibrary(&lib, szWhy, sizeof szWhy) != 0) {
        fprintf(stderr, "skcall: %s\n", szWhy);
        free(buffer);
        return 2;
    }
    pfn = skFindExport(&lib, pForm->name, pForm->ordinal, bOrdinal);
    if (pfn == NULL) {
        if (bOrdinal)
            fprintf(stderr, "skcall: setupkit has no export with ordinal %d\n", pForm->ordinal);
        else
            fprintf(stderr, "skcall: setupkit has no export named %s\n", pForm->name);
        skCloseLibrary(&lib);
        free(buffer);
        return 2;
    }

    if (pForm->kind == 1) {
        rc = pForm->bWide ? ((CountDirWFn)pfn)(args[0]) : ((CountDirFn)pfn)(ansi[0]);
        printf("%d\n", rc);
    } else if (pForm->kind == 2) {
        rc = pForm->bWide ? ((IsHttpRunningWFn)pfn)(args[0], (unsigned short)ulPort)
                          : ((IsHttpRunningFn)pfn)(ansi[0], (unsigned short)ulPort);
        printf("%d\n", rc);
    } else if (pForm->kind == 3) {
        // The list in the layout of the form: strAry and strAryW differ only in their
        // strings' type.
        int nStrings = nArgs - 1;
        size_t nNodes = nStrings > 0 ? (size_t)nStrings : 1;
        struct strAry* nodes = (struct strAry*)calloc(nNodes, sizeof(struct strAry));
        struct strAryW* wnodes = (struct strAryW*)calloc(nNodes, sizeof(struct strAryW));
        struct lstHead head;
        struct lstHeadW whead;
        if (nodes == NULL || wnodes == NULL) {
            fputs("skcall: out of memory\n", stderr);
            skCloseLibrary(&lib);
            return 2;
        }
        for (int i = 0; i < nStrings; ++i) {
            nodes[i].string = ansi[1 + i];
            nodes[i].ptr = i + 1 < nStrings ? &nodes[i + 1] : NULL;
            wnodes[i].string = args[1 + i];
            wnodes[i].ptr = i + 1 < nStrings ? &wnodes[i + 1] : NULL;
        }
        head.count = whead.count = nStrings;
        head.integer2 = whead.integer2 = 0;
        head.strListPtr = nStrings > 0 ? nodes : NULL;
        whead.strListPtr = nStrings > 0 ? wnodes : NULL;
        head.pLast = NULL;
        whead.pLast = NULL;
        rc = pForm->bWide ? ((MergefilesWFn)pfn)(&whead, args[0]) : ((MergefilesFn)pfn)(&head, ansi[0]);
        printf("%d\n", rc);
        free(nodes);
        free(wnodes);
    } else {
        if (pForm->kind == 4)
            rc = pForm->bWide ? ((GetServerDependentsWFn)pfn)(args[0], (wchar_t*)buffer, ulSize)
                              : ((GetServerDependentsFn)pfn)(ansi[0], (char*)buffer, ulSize);
        else
            rc = pForm->bWide ? ((GethostnameWFn)pfn)((wchar_t*)buffer, (int)ulSize)
                              : ((GethostnameFn)pfn)((char*)buffer, (int)ulSize);
        printf("%d\n", rc);
        if (pForm->bWide)
            PrintWideText((const wchar_t*)buffer, ulSize);
        else
            PrintText((const char*)buffer, ulSize);
        if (!GuardIntact(buffer, cbSize)) {
            fprintf(stderr, "skcall: %s wrote past the %lu characters of its buffer\n", pForm->name, ulSize);
            status = 3;
        }
    }
    free(buffer);
    fflush(stdout);
    skCloseLibrary(&lib);
    for (int i = 0; i < nArgs; ++i)
        free(ansi[i]);
    free(ansi);
    return status;
}
