// skcall: calls one export of setupkit from the command line, as a setup procedure would,
// and prints its result (and the text it hands back) on standard output.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bind.h"
#include "setupkit.h"

typedef int(SKAPI* CountDirFn)(const char*);
typedef int(SKAPI* IsHttpRunningFn)(const char*, unsigned short);
typedef int(SKAPI* MergefilesFn)(struct lstHead*, char*);
typedef int(SKAPI* GetServerDependentsFn)(const char*, char*, unsigned long);
typedef int(SKAPI* GethostnameFn)(char*, int);

static void PrintUsage(FILE* out)
{
    fputs("usage: skcall [--ordinal] CountDir FILE\n"
          "       skcall [--ordinal] IsHttpRunning HOST PORT\n"
          "       skcall [--ordinal] mergefiles FILE [STRING...]\n"
          "       skcall [--ordinal] sk_gethostname [SIZE]\n"
          "       skcall [--ordinal] sk_getServerDependents NAME [SIZE]\n"
          "Calls the export of setupkit (by name, or by ordinal with --ordinal) and prints its\n"
          "result on the first line and, for the last two, the text it hands back on the second.\n",
          out);
}

static int UsageError(const char* why)
{
    fprintf(stderr, "skcall: %s (skcall --help lists the forms)\n", why);
    return 2;
}

// A whole decimal number from 0 to max; 0 when the text is one.
static int ParseNumber(const char* text, unsigned long max, unsigned long* pValue)
{
    unsigned long value = 0;
    if (*text == '\0')
        return -1;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        unsigned long digit = (unsigned long)(*p - '0');
        if (value > (max - digit) / 10)
            return -1;
        value = value * 10 + digit;
    }
    *pValue = value;
    return 0;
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

int main(int argc, char* argv[])
{
    struct Form {
        const char* name;
        int ordinal;
        int minArgs;
        int maxArgs;   // -1: any number
    };
    const Form forms[] = {
        {"CountDir", 1, 1, 1},           {"IsHttpRunning", 2, 2, 2},
        {"mergefiles", 3, 1, -1},        {"sk_getServerDependents", 4, 1, 2},
        {"sk_gethostname", 5, 0, 1},
    };
    int iArg = 1;
    int bOrdinal = 0;
    const Form* pForm = NULL;
    char szWhy[512];
    struct SkLibrary lib;
    void* pfn;
    int nArgs;
    char** args;
    int rc;

    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        PrintUsage(stdout);
        return 0;
    }
    if (iArg < argc && strcmp(argv[iArg], "--ordinal") == 0) {
        bOrdinal = 1;
        ++iArg;
    }
    if (iArg >= argc)
        return UsageError("no export named");
    for (const Form& f : forms)
        if (strcmp(f.name, argv[iArg]) == 0)
            pForm = &f;
    if (pForm == NULL) {
        snprintf(szWhy, sizeof szWhy, "unknown export '%s'", argv[iArg]);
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
    unsigned long ulSize = pForm->ordinal == 4 ? 4096 : 256;
    if (pForm->ordinal == 2 && ParseNumber(args[1], 65535, &ulPort) != 0)
        return UsageError("PORT must be a whole number from 0 to 65535");
    if (pForm->ordinal == 5 && nArgs == 1 && ParseNumber(args[0], 0x7FFFFFFF, &ulSize) != 0)
        return UsageError("SIZE must be a whole number from 0 to 2147483647");
    if (pForm->ordinal == 4 && nArgs == 2 && ParseNumber(args[1], 0xFFFFFFFFul, &ulSize) != 0)
        return UsageError("SIZE must be a whole number from 0 to 4294967295");

    if (skOpenLibrary(&lib, szWhy, sizeof szWhy) != 0) {
        fprintf(stderr, "skcall: %s\n", szWhy);
        return 2;
    }
    pfn = skFindExport(&lib, pForm->name, pForm->ordinal, bOrdinal);
    if (pfn == NULL) {
        if (bOrdinal)
            fprintf(stderr, "skcall: setupkit has no export with ordinal %d\n", pForm->ordinal);
        else
            fprintf(stderr, "skcall: setupkit has no export named %s\n", pForm->name);
        skCloseLibrary(&lib);
        return 2;
    }

    if (pForm->ordinal == 1) {
        rc = ((CountDirFn)pfn)(args[0]);
        printf("%d\n", rc);
    } else if (pForm->ordinal == 2) {
        rc = ((IsHttpRunningFn)pfn)(args[0], (unsigned short)ulPort);
        printf("%d\n", rc);
    } else if (pForm->ordinal == 3) {
        int nStrings = nArgs - 1;
        struct strAry* nodes = (struct strAry*)calloc(nStrings > 0 ? (size_t)nStrings : 1, sizeof(struct strAry));
        struct lstHead head;
        if (nodes == NULL) {
            fputs("skcall: out of memory\n", stderr);
            skCloseLibrary(&lib);
            return 2;
        }
        for (int i = 0; i < nStrings; ++i) {
            nodes[i].string = args[1 + i];
            nodes[i].ptr = i + 1 < nStrings ? &nodes[i + 1] : NULL;
        }
        head.count = nStrings;
        head.integer2 = 0;
        head.strListPtr = nStrings > 0 ? nodes : NULL;
        head.pLast = NULL;
        rc = ((MergefilesFn)pfn)(&head, args[0]);
        printf("%d\n", rc);
        free(nodes);
    } else {
        // The caller's buffer, exactly SIZE bytes (one spare byte stays unseen for SIZE 0).
        char* buffer = (char*)calloc(ulSize > 0 ? ulSize : 1, 1);
        if (buffer == NULL) {
            fputs("skcall: out of memory\n", stderr);
            skCloseLibrary(&lib);
            return 2;
        }
        if (pForm->ordinal == 4)
            rc = ((GetServerDependentsFn)pfn)(args[0], buffer, ulSize);
        else
            rc = ((GethostnameFn)pfn)(buffer, (int)ulSize);
        printf("%d\n", rc);
        PrintText(buffer, ulSize);
        free(buffer);
    }
    fflush(stdout);
    skCloseLibrary(&lib);
    return 0;
}
