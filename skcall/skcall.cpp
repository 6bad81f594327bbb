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

// The exports that skcall calls, each in a narrow and a wide form.
enum Export {
    EXPORT_COUNTDIR,
    EXPORT_ISHTTPRUNNING,
    EXPORT_MERGEFILES,
    EXPORT_SERVERDEPENDENTS,
    EXPORT_GETHOSTNAME
};

struct Form {
    const char* name;
    int ordinal;
    enum Export which;
    int bWide;
    int minArgs;
    int maxArgs;   // -1: any number
};

static const struct Form kForms[] = {
    {"CountDir", 1, EXPORT_COUNTDIR, 0, 1, 1},
    {"IsHttpRunning", 2, EXPORT_ISHTTPRUNNING, 0, 2, 2},
    {"mergefiles", 3, EXPORT_MERGEFILES, 0, 1, -1},
    {"sk_getServerDependents", 4, EXPORT_SERVERDEPENDENTS, 0, 1, 2},
    {"sk_gethostname", 5, EXPORT_GETHOSTNAME, 0, 0, 1},
    {"CountDirW", 6, EXPORT_COUNTDIR, 1, 1, 1},
    {"IsHttpRunningW", 7, EXPORT_ISHTTPRUNNING, 1, 2, 2},
    {"mergefilesW", 8, EXPORT_MERGEFILES, 1, 1, -1},
    {"sk_getServerDependentsW", 9, EXPORT_SERVERDEPENDENTS, 1, 1, 2},
    {"sk_gethostnameW", 10, EXPORT_GETHOSTNAME, 1, 0, 1},
};

// One call as the command line asks for it, with everything it needs made ready.
struct Call {
    const struct Form* form;
    int bOrdinal;
    wchar_t** args;          // the export's arguments as given
    int nArgs;
    char** ansi;             // the same in the ANSI code page, for a narrow form
    unsigned long ulPort;
    unsigned long ulSize;    // the text buffer's size in characters of the form
    unsigned char* buffer;   // the text buffer of the exports that hand back text, guard behind
    size_t cbSize;           // its bytes before the guard
};

// What each step returns when the next one is to run; any other value is the exit status.
static const int kGoOn = -1;

static int OutOfMemory(void)
{
    fputs("skcall: out of memory\n", stderr);
    return 2;
}

// The form named and its arguments, from the command line.
static int ParseCommandLine(int argc, wchar_t* argv[], struct Call* pCall)
{
    char szWhy[512];
    int iArg = 1;

    if (argc == 2 && (IsName(argv[1], "--help") || IsName(argv[1], "-h"))) {
        PrintUsage(stdout);
        return 0;
    }
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    if (IsName(argv[iArg], "--ordinal")) {
        pCall->bOrdinal = 1;
        ++iArg;
    }
    if (iArg >= argc)
        return UsageError("no export named");
    for (const struct Form& f : kForms)
        if (IsName(argv[iArg], f.name))
            pCall->form = &f;
    if (pCall->form == NULL) {
        char* name = skToUtf8(argv[iArg], wcslen(argv[iArg]));
        snprintf(szWhy, sizeof szWhy, "unknown export '%s'", name ? name : "?");
        free(name);
        return UsageError(szWhy);
    }
    pCall->args = argv + iArg + 1;
    pCall->nArgs = argc - iArg - 1;
    if (pCall->nArgs < pCall->form->minArgs || (pCall->form->maxArgs >= 0 && pCall->nArgs > pCall->form->maxArgs)) {
        snprintf(szWhy, sizeof szWhy, "wrong number of arguments for %s", pCall->form->name);
        return UsageError(szWhy);
    }
    return kGoOn;
}

// The port and the size, checked before the library is touched.
static int TakeNumbers(struct Call* pCall)
{
    enum Export which = pCall->form->which;

    pCall->ulSize = which == EXPORT_SERVERDEPENDENTS ? 4096 : 256;
    if (which == EXPORT_ISHTTPRUNNING && ParseNumber(pCall->args[1], 65535, &pCall->ulPort) != 0)
        return UsageError("PORT must be a whole number from 0 to 65535");
    if (which == EXPORT_GETHOSTNAME && pCall->nArgs == 1 && ParseNumber(pCall->args[0], 0x7FFFFFFF, &pCall->ulSize) != 0)
        return UsageError("SIZE must be a whole number from 0 to 2147483647");
    if (which == EXPORT_SERVERDEPENDENTS && pCall->nArgs == 2 &&
        ParseNumber(pCall->args[1], 0xFFFFFFFFul, &pCall->ulSize) != 0)
        return UsageError("SIZE must be a whole number from 0 to 4294967295");
    return kGoOn;
}

static int HandsBackText(const struct Form* pForm)
{
    return pForm->which == EXPORT_SERVERDEPENDENTS || pForm->which == EXPORT_GETHOSTNAME;
}

// The caller's buffer for the exports that hand back text: exactly SIZE characters of the
// form, zeroed, then the guard. A size whose bytes and guard pass the end of the address
// space, or that cannot be had, is the user's error, found before the library is loaded.
static int MakeBuffer(struct Call* pCall)
{
    char szWhy[512];
    size_t cbChar = pCall->form->bWide ? sizeof(wchar_t) : 1;

    if (!HandsBackText(pCall->form))
        return kGoOn;
    if ((size_t)pCall->ulSize > ((size_t)-1 - kGuardBytes) / cbChar) {
        snprintf(szWhy, sizeof szWhy, "SIZE %lu is too large: its buffer and guard would pass the end of memory",
                 pCall->ulSize);
        return UsageError(szWhy);
    }
    pCall->cbSize = (size_t)pCall->ulSize * cbChar;
    pCall->buffer = (unsigned char*)calloc(1, pCall->cbSize + kGuardBytes);
    if (pCall->buffer == NULL) {
        snprintf(szWhy, sizeof szWhy, "SIZE %lu is too large: its buffer cannot be allocated", pCall->ulSize);
        return UsageError(szWhy);
    }
    memset(pCall->buffer + pCall->cbSize, kGuard, kGuardBytes);
    return kGoOn;
}

// The narrow forms' arguments in the ANSI code page.
static int MakeAnsiArgs(struct Call* pCall)
{
    pCall->ansi = (char**)calloc(pCall->nArgs > 0 ? (size_t)pCall->nArgs : 1, sizeof(char*));
    if (pCall->ansi == NULL)
        return OutOfMemory();
    for (int i = 0; i < pCall->nArgs && !pCall->form->bWide; ++i)
        if ((pCall->ansi[i] = skToAnsi(pCall->args[i])) == NULL)
            return OutOfMemory();
    return kGoOn;
}

// The library loaded and the export found in it (the library is open only when this goes on).
static int FindExport(const struct Call* pCall, struct SkLibrary* pLib, void** ppfn)
{
    char szWhy[512];

    if (skOpenLibrary(pLib, szWhy, sizeof szWhy) != 0) {
        fprintf(stderr, "skcall: %s\n", szWhy);
        return 2;
    }
    *ppfn = skFindExport(pLib, pCall->form->name, pCall->form->ordinal, pCall->bOrdinal);
    if (*ppfn == NULL) {
        if (pCall->bOrdinal)
            fprintf(stderr, "skcall: setupkit has no export with ordinal %d\n", pCall->form->ordinal);
        else
            fprintf(stderr, "skcall: setupkit has no export named %s\n", pCall->form->name);
        skCloseLibrary(pLib);
        return 2;
    }
    return kGoOn;
}

// mergefiles with the list in the layout of the form: strAry and strAryW differ only in
// their strings' type.
static int CallMergefiles(const struct Call* pCall, void* pfn)
{
    int nStrings = pCall->nArgs - 1;
    size_t nNodes = nStrings > 0 ? (size_t)nStrings : 1;
    struct strAry* nodes = (struct strAry*)calloc(nNodes, sizeof(struct strAry));
    struct strAryW* wnodes = (struct strAryW*)calloc(nNodes, sizeof(struct strAryW));
    struct lstHead head;
    struct lstHeadW whead;
    int rc;

    if (nodes == NULL || wnodes == NULL) {
        free(nodes);
        free(wnodes);
        return OutOfMemory();
    }
    for (int i = 0; i < nStrings; ++i) {
        nodes[i].string = pCall->ansi[1 + i];
        nodes[i].ptr = i + 1 < nStrings ? &nodes[i + 1] : NULL;
        wnodes[i].string = pCall->args[1 + i];
        wnodes[i].ptr = i + 1 < nStrings ? &wnodes[i + 1] : NULL;
    }
    head.count = whead.count = nStrings;
    head.integer2 = whead.integer2 = 0;
    head.strListPtr = nStrings > 0 ? nodes : NULL;
    whead.strListPtr = nStrings > 0 ? wnodes : NULL;
    head.pLast = NULL;
    whead.pLast = NULL;
    rc = pCall->form->bWide ? ((MergefilesWFn)pfn)(&whead, pCall->args[0])
                            : ((MergefilesFn)pfn)(&head, pCall->ansi[0]);
    printf("%d\n", rc);
    free(nodes);
    free(wnodes);
    return 0;
}

// The two exports that fill the caller's buffer: the result, the text, and whether the export
// kept within the buffer.
static int CallTextExport(const struct Call* pCall, void* pfn)
{
    int bWide = pCall->form->bWide;
    int rc;

    if (pCall->form->which == EXPORT_SERVERDEPENDENTS)
        rc = bWide ? ((GetServerDependentsWFn)pfn)(pCall->args[0], (wchar_t*)pCall->buffer, pCall->ulSize)
                   : ((GetServerDependentsFn)pfn)(pCall->ansi[0], (char*)pCall->buffer, pCall->ulSize);
    else
        rc = bWide ? ((GethostnameWFn)pfn)((wchar_t*)pCall->buffer, (int)pCall->ulSize)
                   : ((GethostnameFn)pfn)((char*)pCall->buffer, (int)pCall->ulSize);
    printf("%d\n", rc);
    if (bWide)
        PrintWideText((const wchar_t*)pCall->buffer, pCall->ulSize);
    else
        PrintText((const char*)pCall->buffer, pCall->ulSize);
    if (!GuardIntact(pCall->buffer, pCall->cbSize)) {
        fprintf(stderr, "skcall: %s wrote past the %lu characters of its buffer\n", pCall->form->name, pCall->ulSize);
        return 3;
    }
    return 0;
}

// Calls the export and prints what it gives; the exit status.
static int CallExport(const struct Call* pCall, void* pfn)
{
    int bWide = pCall->form->bWide;

    switch (pCall->form->which) {
    case EXPORT_COUNTDIR:
        printf("%d\n", bWide ? ((CountDirWFn)pfn)(pCall->args[0]) : ((CountDirFn)pfn)(pCall->ansi[0]));
        return 0;
    case EXPORT_ISHTTPRUNNING:
        printf("%d\n", bWide ? ((IsHttpRunningWFn)pfn)(pCall->args[0], (unsigned short)pCall->ulPort)
                             : ((IsHttpRunningFn)pfn)(pCall->ansi[0], (unsigned short)pCall->ulPort));
        return 0;
    case EXPORT_MERGEFILES:
        return CallMergefiles(pCall, pfn);
    case EXPORT_SERVERDEPENDENTS:
    case EXPORT_GETHOSTNAME:
        return CallTextExport(pCall, pfn);
    }
    return 2;
}

static void FreeCall(struct Call* pCall)
{
    free(pCall->buffer);
    if (pCall->ansi != NULL)
        for (int i = 0; i < pCall->nArgs; ++i)
            free(pCall->ansi[i]);
    free(pCall->ansi);
}

// The steps in order, each after the one before it went on: the command line, the numbers,
// the buffer and the ANSI arguments (all before the library is touched), the export, the call.
int skMain(int argc, wchar_t* argv[])
{
    struct Call call;
    struct SkLibrary lib;
    void* pfn = NULL;
    int status;

    memset(&call, 0, sizeof call);
    status = ParseCommandLine(argc, argv, &call);
    if (status == kGoOn)
        status = TakeNumbers(&call);
    if (status == kGoOn)
        status = MakeBuffer(&call);
    if (status == kGoOn)
        status = MakeAnsiArgs(&call);
    if (status == kGoOn)
        status = FindExport(&call, &lib, &pfn);
    if (status == kGoOn) {
        status = CallExport(&call, pfn);
        fflush(stdout);
        skCloseLibrary(&lib);
    }
    FreeCall(&call);
    return status;
}
