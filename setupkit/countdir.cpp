// The directory-list counter CountDir, and the library's load entry.
//
// CountDir reads a text file of file paths, one per line, and counts the distinct
// directories that the paths lie in, every ancestor up to the drive included, letter case
// ignored. Each line's directory is walked prefix by prefix; a prefix is stored in a packed
// name block unless the entry stored last already covers it (equals it or lies below it).
// After the reading the entries are sorted case-insensitively through a table of their
// addresses, and equal neighbours are counted once.
#include "platform.h"
#include "setupkit.h"

// The packed name block: NUL-terminated entries back to back from pStart, in stored order.
struct _NameBuf {
    char* pStart;        // start of the block: the first entry
    char* pEnd;          // where the next entry is written
    DWORD size;          // bytes allocated: 4096, and 4096 more for each growth
    DWORD left;          // bytes still free, less one: the block's last byte is never written
    char* pLastEntry;    // the entry stored most recently; null until the first one
    DWORD cbEntryCount;  // entries stored, repeats included
};

// 1 when lpcSubPath equals lpcPath or is one of its ancestors, letter case ignored; else 0.
// The part that matches is compared case-insensitively, the backslash after it exactly.
static int isSubPath(const char* lpcSubPath, const char* lpcPath)
{
    size_t lSubPath = strlen(lpcSubPath);

    if (lpcPath == NULL)
        return 0;
    if (strlen(lpcPath) < lSubPath)
        return 0;
    if (_strnicmp(lpcPath, lpcSubPath, lSubPath) != 0)
        return 0;
    if (lpcPath[lSubPath] == '\0')
        return 1;
    return lpcPath[lSubPath] == '\\' ? 1 : 0;
}

// Appends pNewPath with its terminator and makes it the last entry. The block grows by
// 4096 bytes first when fewer than n + 2 bytes are free; 0 when stored, -2 when the block
// cannot grow (then the record and the block are as they were).
static int addPathToNameBuffer(const char* pNewPath, struct _NameBuf* pNameBuffer)
{
    DWORD n = (DWORD)strlen(pNewPath);

    if (pNameBuffer->left <= n) {
        DWORD cbUsed = (DWORD)(pNameBuffer->pEnd - pNameBuffer->pStart);
        char* pNew = (char*)realloc(pNameBuffer->pStart, pNameBuffer->size + 4096);
        if (pNew == NULL)
            return -2;
        pNameBuffer->pEnd = pNew + cbUsed;
        pNameBuffer->pStart = pNew;
        pNameBuffer->size += 4096;
        pNameBuffer->left += 4096;
    }
    pNameBuffer->pLastEntry = pNameBuffer->pEnd;
    memcpy(pNameBuffer->pEnd, pNewPath, n + 1);
    pNameBuffer->pEnd += n + 1;
    pNameBuffer->left -= n + 1;
    pNameBuffer->cbEntryCount += 1;
    return 0;
}

// The sort's comparator: the entries that two elements of the address table point to.
static int ptrCmp(const void* elem1, const void* elem2)
{
    const char* str1 = *(const char* const*)elem1;
    const char* str2 = *(const char* const*)elem2;
    return _stricmp(str1, str2);
}

extern "C" int SKAPI CountDir(const char* str)
{
    int cbDirs = 0;
    FILE* fp;
    struct _NameBuf nameBuffer;
    char line[261];
    char** lpPtrs;
    const char* lpPrev;
    DWORD i;

    if (str == NULL)
        return -1;
    fp = fopen(str, "r");
    if (fp == NULL)
        return -1;

    nameBuffer.pStart = (char*)malloc(4096);
    if (nameBuffer.pStart == NULL) {
        fclose(fp);
        return -2;
    }
    nameBuffer.pEnd = nameBuffer.pStart;
    nameBuffer.size = 4096;
    nameBuffer.left = 4095;
    nameBuffer.pLastEntry = NULL;
    nameBuffer.cbEntryCount = 0;

    while (fgets(line, 260, fp) != NULL) {
        // The first token: leading delimiters are passed over, the text ends at the next one.
        char* lpDir = strtok(line, " ,;\t\n\f\r");
        char* lpLastBackSlash;
        char* lpComponent;

        if (lpDir == NULL)
            continue;
        // The directory: the token less its last backslash and the file name after it.
        lpLastBackSlash = strrchr(lpDir, '\\');
        if (lpLastBackSlash != NULL)
            *lpLastBackSlash = '\0';
        if (isSubPath(lpDir, nameBuffer.pLastEntry))
            continue;

        // Ancestor walk, in place: the prefix lpDir grows by one component at a time. The
        // splitting ends each component with a terminator where its backslash stood; that
        // backslash is written back before the next component is tried, so a run of
        // backslashes stays whole inside the prefix.
        lpComponent = strtok(lpDir, "\\");
        while (lpComponent != NULL) {
            char* lpComponentEnd = lpComponent + strlen(lpComponent);

            if (!isSubPath(lpDir, nameBuffer.pLastEntry)) {
                if (addPathToNameBuffer(lpDir, &nameBuffer) != 0) {
                    fclose(fp);
                    free(nameBuffer.pStart);
                    return -3;
                }
            }
            lpComponent = strtok(NULL, "\\");
            if (lpComponent != NULL)
                *lpComponentEnd = '\\';
        }
    }
    fclose(fp);

    // The address table, at its exact size now that the block no longer moves.
    lpPtrs = (char**)malloc(nameBuffer.cbEntryCount * sizeof(char*));
    if (lpPtrs == NULL && nameBuffer.cbEntryCount != 0) {
        free(nameBuffer.pStart);
        return -2;
    }
    if (nameBuffer.cbEntryCount != 0) {
        char* p = nameBuffer.pStart;
        for (i = 0; i < nameBuffer.cbEntryCount; i++) {
            lpPtrs[i] = p;
            p += strlen(p) + 1;
        }
        qsort(lpPtrs, nameBuffer.cbEntryCount, sizeof(char*), ptrCmp);
    }

    // Entries equal but for letter case now lie together: each distinct one counts once.
    lpPrev = ";";
    for (i = 0; i < nameBuffer.cbEntryCount; i++) {
        if (_stricmp(lpPtrs[i], lpPrev) != 0) {
            cbDirs++;
            lpPrev = lpPtrs[i];
        }
    }

    free(lpPtrs);
    free(nameBuffer.pStart);
    return cbDirs;
}

extern "C" BOOL APIENTRY DllMain(HMODULE hModule, DWORD ul_reason_for_call, LPVOID lpReserved)
{
    (void)hModule;
    (void)ul_reason_for_call;
    (void)lpReserved;
    return TRUE;
}
