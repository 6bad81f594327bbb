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
#include "textfile.h"

// The packed name block: NUL-terminated entries back to back from pStart, in stored order.
struct _NameBuf {
    char* pStart;        // start of the block: the first entry
    char* pEnd;          // where the next entry is written
    DWORD size;          // bytes allocated: 4096, and 4096 more for each growth
    DWORD left;          // bytes still free, less one: the block's last byte is never written
    char* pLastEntry;    // the entry stored most recently; null until the first one
    DWORD cbEntryCount;  // entries stored, repeats included
};

// 1 when lpcSubPath (lSubPath characters) equals lpcPath (lPath characters) or is one of
// its ancestors, letter case ignored; else 0. The part that matches is compared
// case-insensitively, the backslash after it exactly. The lengths go first: a longer text
// is never covered.
static int isSubPath(const char* lpcSubPath, DWORD lSubPath, const char* lpcPath, DWORD lPath)
{
    if (lpcPath == NULL || lPath < lSubPath)
        return 0;
    if (lPath != lSubPath && lpcPath[lSubPath] != '\\')
        return 0;
    // Texts that agree byte for byte agree without folding too; only a difference needs
    // the case-insensitive comparison.
    if (memcmp(lpcPath, lpcSubPath, lSubPath) != 0 && _strnicmp(lpcPath, lpcSubPath, lSubPath) != 0)
        return 0;
    return 1;
}

// 1 for the characters that end a file name in a token: its end (a terminator or one of
// the delimiters " ,;\t\n\f\r") and a backslash. Bit c of the mask stands for the
// character c.
static int endsFileName(unsigned char c)
{
    const unsigned long long stops = (1ull << 0) | (1ull << '\t') | (1ull << '\n') | (1ull << '\f') |
                                     (1ull << '\r') | (1ull << ' ') | (1ull << ',') | (1ull << ';');
    return c < 64 ? (int)((stops >> c) & 1) : c == '\\';
}

// 1 for the characters that end a line's first token: " ,;\t\n\f\r".
static int isDelimiter(char c)
{
    switch (c) {
    case ' ':
    case ',':
    case ';':
    case '\t':
    case '\n':
    case '\f':
    case '\r':
        return 1;
    default:
        return 0;
    }
}

// The bytes really allocated behind a block of the given size: 4096 at first, then half as
// much again at each growth, in whole steps of 4096. The block's size grows by 4096 at a
// time, but its memory only moves when the size passes this room, so that a long list is
// not copied once per step where realloc copies. Half again rather than twice keeps the
// spare room small in a 32-bit address space.
static DWORD blockRoom(DWORD size)
{
    unsigned long long room = 4096;

    while (room < size) {
        unsigned long long step = room / 2 / 4096 * 4096;
        room += step < 4096 ? 4096 : step;
    }
    return room > 0xFFFFF000ull ? size : (DWORD)room;
}

// Appends pNewPath (n characters) with its terminator and makes it the last entry. The
// block grows by 4096 bytes first when fewer than n + 2 bytes are free; 0 when stored, -2
// when the block cannot grow (then the record and the block are as they were).
static int addPathToNameBuffer(const char* pNewPath, DWORD n, struct _NameBuf* pNameBuffer)
{
    if (pNameBuffer->left <= n) {
        DWORD dwNewSize = pNameBuffer->size + 4096;
        if (dwNewSize > blockRoom(pNameBuffer->size)) {
            DWORD cbUsed = (DWORD)(pNameBuffer->pEnd - pNameBuffer->pStart);
            char* pNew = (char*)realloc(pNameBuffer->pStart, blockRoom(dwNewSize));
            if (pNew == NULL)
                return -2;
            pNameBuffer->pEnd = pNew + cbUsed;
            pNameBuffer->pStart = pNew;
        }
        pNameBuffer->size = dwNewSize;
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

// A hash of the entry at lpc with A to Z taken as a to z, equal for entries that ptrCmp
// takes as equal, and the entry's length in *pcb: both in one pass, eight bytes at a time.
// In each eight, the bytes 'A' to 'Z' get the bit 0x20; in the eight that hold the
// terminator, the bytes from it on count as zero. Nothing at or past pLimit is read; the
// terminator lies before it.
static DWORD foldedHash(const char* lpc, const char* pLimit, DWORD* pcb)
{
    const char* q = lpc;
    unsigned long long h = 0x9E3779B97F4A7C15ull;

    for (;; q += 8) {
        unsigned long long w = 0;
        unsigned long long lo;
        unsigned long long upper;
        int bLast;

        if (pLimit - q >= 8)
            memcpy(&w, q, 8);
        else
            memcpy(&w, q, (size_t)(pLimit - q));
        bLast = ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) != 0;
        if (bLast) {
            // The lowest flagged byte is the first terminator (the bytes are taken in
            // little-endian order): the bytes from it on are cleared.
            unsigned long long m = (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull;
            DWORD k = (DWORD)__builtin_ctzll(m) >> 3;
            w = k == 0 ? 0 : w & (~0ull >> (64 - 8 * k));
            *pcb = (DWORD)(q - lpc) + k;
        }
        lo = w & 0x7F7F7F7F7F7F7F7Full;
        upper = (lo + 0x3F3F3F3F3F3F3F3Full) & ~(lo + 0x2525252525252525ull) & ~w &
                0x8080808080808080ull;
        w |= upper >> 2;
        h = (h ^ w) * 0x100000001B3ull;
        h ^= h >> 29;
        if (bLast)
            break;
    }
    // The low bits pick the slot: every bit of the state goes into them.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return (DWORD)h;
}

// The sort of the address table, by groups: entries that are equal but for letter case are
// gathered under one representative (the group's first entry) in an open hash table, the
// representatives alone are sorted with ptrCmp, and the table is rewritten group after
// group. The result is an order that sorting the whole table with ptrCmp gives, at the cost
// of one pass over the entries plus a sort of the distinct ones. The entries lie back to
// back from pFirst, before pLimit; the table is written once, when the order is known. The
// number of groups, which is the number of distinct entries, when sorted; -1 when the
// working memory cannot be had, with the table not filled.
static long sortByGroups(char** lpPtrs, DWORD cbEntryCount, char* pFirst, const char* pLimit)
{
    // A slot of the hash table: a group and its hash, eight bytes, so that the table stays
    // small enough for the cache while most probes touch nothing else. The groups'
    // representatives are copied back to back into one small block of their own, so that a
    // probe reads, on a likely match, a text close to the others rather than one anywhere
    // in the name block; their lengths and places are kept by group.
    struct _GroupSlot {
        DWORD dwHash;
        DWORD dwGroup;   // the group's number plus one; 0 for a free slot
    };
    DWORD* lpGroupOf = (DWORD*)malloc(cbEntryCount * sizeof(DWORD));
    DWORD cSlots = 1024;
    struct _GroupSlot* lpSlots = (struct _GroupSlot*)malloc(cSlots * sizeof(struct _GroupSlot));
    DWORD cGroups = 0;
    DWORD cGroupRoom = 512;
    DWORD* lpTextOf = (DWORD*)malloc(cGroupRoom * sizeof(DWORD));
    DWORD* lpLengths = (DWORD*)malloc(cGroupRoom * sizeof(DWORD));
    DWORD cbTextRoom = 16384;
    DWORD cbText = 0;
    char* lpText = (char*)malloc(cbTextRoom);
    char** lpSorted = NULL;
    DWORD* lpStarts = NULL;
    DWORD i;
    DWORD r;
    DWORD dwNext = 0;
    char* pEntry = pFirst;
    long rc = -1;

    if (lpGroupOf == NULL || lpSlots == NULL || lpTextOf == NULL || lpLengths == NULL || lpText == NULL)
        goto done;
    memset(lpSlots, 0, cSlots * sizeof(struct _GroupSlot));

    // Entries equal but for letter case have the same length.
    for (i = 0; i < cbEntryCount; i++) {
        char* pThis = pFirst;
        DWORD cb;
        DWORD dwHash = foldedHash(pThis, pLimit, &cb);
        DWORD dwSlot = dwHash & (cSlots - 1);
        struct _GroupSlot* pSlot;

        pFirst += cb + 1;
        for (;;) {
            pSlot = &lpSlots[dwSlot];
            if (pSlot->dwGroup == 0)
                break;
            if (pSlot->dwHash == dwHash && lpLengths[pSlot->dwGroup - 1] == cb) {
                const char* pRep = lpText + lpTextOf[pSlot->dwGroup - 1];
                if (memcmp(pRep, pThis, cb) == 0 || _stricmp(pRep, pThis) == 0)
                    break;
            }
            dwSlot = (dwSlot + 1) & (cSlots - 1);
        }
        if (pSlot->dwGroup != 0) {
            lpGroupOf[i] = pSlot->dwGroup - 1;
            continue;
        }

        // A new group. Its arrays grow by doubling; the hash table stays at most half full.
        if (cGroups == cGroupRoom) {
            DWORD* lpNewTextOf = (DWORD*)realloc(lpTextOf, 2 * cGroupRoom * sizeof(DWORD));
            DWORD* lpNewLengths;
            if (lpNewTextOf == NULL)
                goto done;
            lpTextOf = lpNewTextOf;
            lpNewLengths = (DWORD*)realloc(lpLengths, 2 * cGroupRoom * sizeof(DWORD));
            if (lpNewLengths == NULL)
                goto done;
            lpLengths = lpNewLengths;
            cGroupRoom *= 2;
        }
        if (cbTextRoom - cbText < cb + 1) {
            char* lpNewText;
            if (cbTextRoom > 0x7FFFFFFFu)
                goto done;
            lpNewText = (char*)realloc(lpText, 2 * cbTextRoom);
            if (lpNewText == NULL)
                goto done;
            lpText = lpNewText;
            cbTextRoom *= 2;
        }
        memcpy(lpText + cbText, pThis, cb + 1);
        lpTextOf[cGroups] = cbText;
        lpLengths[cGroups] = cb;
        pSlot->dwHash = dwHash;
        pSlot->dwGroup = cGroups + 1;
        cbText += cb + 1;
        lpGroupOf[i] = cGroups;
        cGroups++;
        if (2 * cGroups > cSlots) {
            DWORD cNewSlots = 2 * cSlots;
            struct _GroupSlot* lpNewSlots =
                (struct _GroupSlot*)malloc(cNewSlots * sizeof(struct _GroupSlot));
            DWORD k;
            if (lpNewSlots == NULL)
                goto done;
            memset(lpNewSlots, 0, cNewSlots * sizeof(struct _GroupSlot));
            for (k = 0; k < cSlots; k++) {
                DWORD s;
                if (lpSlots[k].dwGroup == 0)
                    continue;
                s = lpSlots[k].dwHash & (cNewSlots - 1);
                while (lpNewSlots[s].dwGroup != 0)
                    s = (s + 1) & (cNewSlots - 1);
                lpNewSlots[s] = lpSlots[k];
            }
            free(lpSlots);
            lpSlots = lpNewSlots;
            cSlots = cNewSlots;
        }
    }

    // The copies are sorted, and each group's first place in the table found: its members
    // counted, then the counts summed in sorted order. A copy is found again by its hash
    // and its place.
    lpSorted = (char**)malloc(cGroups * sizeof(char*));
    lpStarts = (DWORD*)malloc(cGroups * sizeof(DWORD));
    if (lpSorted == NULL || lpStarts == NULL)
        goto done;
    for (r = 0; r < cGroups; r++)
        lpSorted[r] = lpText + lpTextOf[r];
    qsort(lpSorted, cGroups, sizeof(char*), ptrCmp);
    memset(lpStarts, 0, cGroups * sizeof(DWORD));
    for (i = 0; i < cbEntryCount; i++)
        lpStarts[lpGroupOf[i]]++;
    for (r = 0; r < cGroups; r++) {
        DWORD g;
        DWORD cb;
        DWORD dwText = (DWORD)(lpSorted[r] - lpText);
        DWORD dwSlot = foldedHash(lpSorted[r], lpText + cbText, &cb) & (cSlots - 1);
        DWORD cMembers;

        while (lpSlots[dwSlot].dwGroup == 0 || lpTextOf[lpSlots[dwSlot].dwGroup - 1] != dwText)
            dwSlot = (dwSlot + 1) & (cSlots - 1);
        g = lpSlots[dwSlot].dwGroup - 1;
        cMembers = lpStarts[g];
        lpStarts[g] = dwNext;
        dwNext += cMembers;
    }

    // Rewrite the table group after group, each group's members in stored order; the
    // entries lie back to back from the first one.
    for (i = 0; i < cbEntryCount; i++) {
        DWORD g = lpGroupOf[i];
        lpPtrs[lpStarts[g]++] = pEntry;
        pEntry += lpLengths[g] + 1;
    }
    rc = (long)cGroups;

done:
    free(lpStarts);
    free(lpSorted);
    free(lpText);
    free(lpLengths);
    free(lpTextOf);
    free(lpSlots);
    free(lpGroupOf);
    return rc;
}

// The count of the file named by pPath.
static int CountFile(const struct TextPath* pPath)
{
    int cbDirs = 0;
    struct TextReader reader;
    struct _NameBuf nameBuffer;
    char line[261] = "";   // bytes past a short line are still defined when compared
    char** lpPtrs;
    const char* lpPrev;
    DWORD cbLastEntry = 0;   // the length of the last entry
    long cGroups = 0;        // distinct entries as the sort by groups found them; -1 if it could not
    DWORD i;

    if (TextOpenRead(&reader, pPath) != 0)
        return -1;

    nameBuffer.pStart = (char*)malloc(4096);
    if (nameBuffer.pStart == NULL) {
        TextCloseRead(&reader);
        return -2;
    }
    nameBuffer.pEnd = nameBuffer.pStart;
    nameBuffer.size = 4096;
    nameBuffer.left = 4095;
    nameBuffer.pLastEntry = NULL;
    nameBuffer.cbEntryCount = 0;

    while (TextReadLine(&reader, line, 260) != NULL) {
        // The first token: leading delimiters are passed over, the text ends at the next one.
        const char* lpcDelimiters = " ,;\t\n\f\r";
        char* lpDir = line;
        char* lpTokenEnd;
        char* lpLastBackSlash;
        char* lpComponent;
        DWORD cbDir;
        int bStoring;

        if (isDelimiter(*lpDir))
            lpDir += strspn(lpDir, lpcDelimiters);
        if (*lpDir == '\0')
            continue;
        // A line in the last entry's directory, as most lines of a listing are: the token
        // starts with the entry byte for byte and a backslash, and no other backslash
        // follows before the token ends. The entry holds no delimiter, so the token goes on
        // past it.
        if (nameBuffer.pLastEntry != NULL && (size_t)(lpDir - line) + cbLastEntry + 1 < sizeof line &&
            lpDir[cbLastEntry] == '\\' && memcmp(lpDir, nameBuffer.pLastEntry, cbLastEntry) == 0) {
            char* p = lpDir + cbLastEntry + 1;
            while (!endsFileName((unsigned char)*p))
                p++;
            if (*p != '\\')
                continue;
        }
        lpTokenEnd = lpDir + strcspn(lpDir, lpcDelimiters);
        *lpTokenEnd = '\0';
        // The directory: the token less its last backslash and the file name after it.
        lpLastBackSlash = lpTokenEnd;
        while (lpLastBackSlash > lpDir && lpLastBackSlash[-1] != '\\')
            lpLastBackSlash--;
        if (lpLastBackSlash > lpDir) {
            lpLastBackSlash--;
            *lpLastBackSlash = '\0';
            lpTokenEnd = lpLastBackSlash;
        }
        cbDir = (DWORD)(lpTokenEnd - lpDir);
        if (isSubPath(lpDir, cbDir, nameBuffer.pLastEntry, cbLastEntry))
            continue;

        // Ancestor walk, in place: the prefix lpDir grows by one component at a time. Each
        // prefix is ended with a terminator where the backslash after its component stands,
        // and the backslash is put back before the next component is taken, so a run of
        // backslashes stays whole inside the prefix. A prefix is never covered by a shorter
        // path, so once one prefix is stored, every deeper one is stored without a test.
        bStoring = 0;
        lpComponent = lpDir;
        while (*lpComponent == '\\')
            lpComponent++;
        while (*lpComponent != '\0') {
            char* lpComponentEnd =
                (char*)memchr(lpComponent, '\\', (size_t)(lpTokenEnd - lpComponent));
            DWORD cbPrefix = (DWORD)((lpComponentEnd != NULL ? lpComponentEnd : lpTokenEnd) - lpDir);

            if (lpComponentEnd != NULL)
                *lpComponentEnd = '\0';
            if (bStoring || !isSubPath(lpDir, cbPrefix, nameBuffer.pLastEntry, cbLastEntry)) {
                bStoring = 1;
                if (addPathToNameBuffer(lpDir, cbPrefix, &nameBuffer) != 0) {
                    TextCloseRead(&reader);
                    free(nameBuffer.pStart);
                    return -3;
                }
                cbLastEntry = cbPrefix;
            }
            if (lpComponentEnd == NULL)
                break;
            *lpComponentEnd = '\\';
            lpComponent = lpComponentEnd;
            while (*lpComponent == '\\')
                lpComponent++;
        }
    }
    TextCloseRead(&reader);

    // The address table, at its exact size now that the block no longer moves.
    lpPtrs = (char**)malloc(nameBuffer.cbEntryCount * sizeof(char*));
    if (lpPtrs == NULL && nameBuffer.cbEntryCount != 0) {
        free(nameBuffer.pStart);
        return -2;
    }
    if (nameBuffer.cbEntryCount != 0) {
        cGroups = sortByGroups(lpPtrs, nameBuffer.cbEntryCount, nameBuffer.pStart, nameBuffer.pEnd);
        if (cGroups < 0) {
            char* p = nameBuffer.pStart;
            for (i = 0; i < nameBuffer.cbEntryCount; i++) {
                lpPtrs[i] = p;
                p += strlen(p) + 1;
            }
            qsort(lpPtrs, nameBuffer.cbEntryCount, sizeof(char*), ptrCmp);
        }
    }

    // Entries equal but for letter case now lie together: each distinct one counts once.
    // The sort by groups has counted them already: each group is one distinct entry, and
    // neighbouring groups differ.
    if (cGroups >= 0) {
        cbDirs = (int)cGroups;
    } else {
        lpPrev = ";";
        for (i = 0; i < nameBuffer.cbEntryCount; i++) {
            if (strcmp(lpPtrs[i], lpPrev) != 0 && _stricmp(lpPtrs[i], lpPrev) != 0) {
                cbDirs++;
                lpPrev = lpPtrs[i];
            }
        }
    }

    free(lpPtrs);
    free(nameBuffer.pStart);
    return cbDirs;
}

extern "C" int SKAPI CountDir(const char* str)
{
    struct TextPath path = {str, NULL};

    if (str == NULL)
        return -1;
    return CountFile(&path);
}

extern "C" int SKAPI CountDirW(const wchar_t* str)
{
    struct TextPath path = {NULL, str};

    if (str == NULL)
        return -1;
    return CountFile(&path);
}

extern "C" BOOL APIENTRY DllMain(HMODULE hModule, DWORD ul_reason_for_call, LPVOID lpReserved)
{
    (void)hModule;
    (void)ul_reason_for_call;
    (void)lpReserved;
    return TRUE;
}
