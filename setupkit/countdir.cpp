// The directory-list counter CountDir, and the library's load entry.
//
// CountDir reads a text file of file paths, one per line, and counts the distinct
// directories that the paths lie in, every ancestor up to the drive included, letter case
// ignored. Each directory met is stored once: its text in a packed name block, and beside
// the block a hash set of the entries with A to Z folded. A directory in the set has all its
// ancestors there too, so a line whose directory is found adds nothing, and a new directory
// adds itself and the ancestors that are missing. Lines in the directory met last, as most
// lines of a listing are, are passed over after one comparison. The count is the number of
// entries stored.
#include "platform.h"
#include "setupkit.h"
#include "foldsort.h"
#include "textfile.h"

// The packed name block: NUL-terminated entries back to back from pStart, each directory
// once, in the order met.
struct _NameBuf {
    char* pStart;        // start of the block: the first entry
    DWORD cbUsed;        // bytes written: the next entry goes there, from pStart
    DWORD size;          // bytes allocated: 4096, and 4096 more for each growth
    DWORD left;          // bytes still free, less one: the block's last byte is never written
    char* pLastEntry;    // the entry of the directory met last; null until the first one
    DWORD cbLastEntry;   // its length
    DWORD cbEntryCount;  // entries stored: the distinct directories
};

// The hash set beside the block: open addressing over a power of two of slots, kept at
// most three quarters full. A slot holds an entry's place in the block, so that the block
// may move, its length, and the high half of its folded hash, whose low bits pick the slot;
// eight bytes, so that the table stays small for the cache.
struct _EntrySlot {
    DWORD dwOffset;   // where the entry starts, from the block's start
    WORD cbEntry;     // its length; 0 for a free slot
    WORD wHashHigh;   // the high 16 bits of its folded hash
};
struct _EntrySet {
    struct _EntrySlot* lpSlots;
    DWORD cSlots;
};

// A hash of the n bytes at p (n at least 1), equal for texts that FoldEqual takes as equal:
// each byte enters with its bit 0x20 set, which A to Z and a to z agree on. Its low bits pick
// the slot, so the state is mixed into them at the end.
static DWORD foldedHash(const char* p, DWORD n)
{
    DWORD h = n * 0x9E3779B1u;
    DWORD w;
    DWORD i;

    if (n < 4) {
        w = 0;
        memcpy(&w, p, n);
        h ^= w | 0x20202020u;
    } else {
        for (i = 0; i + 4 < n; i += 4) {
            memcpy(&w, p + i, 4);
            h = ((h << 5 | h >> 27) ^ (w | 0x20202020u)) * 0x9E3779B1u;
        }
        memcpy(&w, p + n - 4, 4);
        h = (h << 5 | h >> 27) ^ (w | 0x20202020u);
    }
    h *= 0x9E3779B1u;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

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
    return FoldEqual(lpcPath, lpcSubPath, lSubPath);
}

// What the character c is to a line's first token: 1 for the delimiters " ,;\t\n\f\r" and
// the terminator, which end the token; 2 for the backslash; 0 for the others.
static int charKind(unsigned char c)
{
    static const unsigned char kinds[256] = {
        1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 0,   // NUL, \t \n, \f \r
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,   // space, comma
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,   // semicolon
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0,   // backslash
    };
    return kinds[c];
}

// The end of the token that starts at p: its first delimiter or the terminator, which lies
// before pLimit, the end of the buffer. Four characters are tried at a time while they lie
// in the buffer.
static const char* tokenEnd(const char* p, const char* pLimit)
{
    while (pLimit - p >= 4 && ((charKind((unsigned char)p[0]) | charKind((unsigned char)p[1]) |
                                charKind((unsigned char)p[2]) | charKind((unsigned char)p[3])) & 1) == 0)
        p += 4;
    while (charKind((unsigned char)*p) != 1)
        p++;
    return p;
}

// 1 when the n bytes at a and at b are equal, byte for byte; else 0. Four at a time.
static int sameBytes(const char* a, const char* b, DWORD n)
{
    DWORD wa;
    DWORD wb;

    for (; n >= 4; a += 4, b += 4, n -= 4) {
        memcpy(&wa, a, 4);
        memcpy(&wb, b, 4);
        if (wa != wb)
            return 0;
    }
    for (; n > 0; a++, b++, n--) {
        if (*a != *b)
            return 0;
    }
    return 1;
}

// The first character at p that is not part of a name: a delimiter, the terminator or a
// backslash, one of which lies before pLimit. Four characters are tried at a time while
// they lie before pLimit.
static const char* nameEnd(const char* p, const char* pLimit)
{
    while (pLimit - p >= 4 && (charKind((unsigned char)p[0]) | charKind((unsigned char)p[1]) |
                               charKind((unsigned char)p[2]) | charKind((unsigned char)p[3])) == 0)
        p += 4;
    while (charKind((unsigned char)*p) == 0)
        p++;
    return p;
}

// 1 when the token at lpToken names a file in the directory of the last entry, as most
// lines of a listing do: it starts with the entry byte for byte and a backslash, and no
// other backslash follows before the token ends; else 0. The bytes before pLimit can be
// read, and the token ends before it; the entry holds no delimiter, so a shorter token
// differs from it.
static int inLastDirectory(const char* lpToken, const char* pLimit, const struct _NameBuf* pNameBuffer)
{
    if (pNameBuffer->pLastEntry == NULL || (size_t)(pLimit - lpToken) <= pNameBuffer->cbLastEntry + 1 ||
        lpToken[pNameBuffer->cbLastEntry] != '\\' ||
        !sameBytes(lpToken, pNameBuffer->pLastEntry, pNameBuffer->cbLastEntry))
        return 0;
    return *nameEnd(lpToken + pNameBuffer->cbLastEntry + 1, pLimit) != '\\';
}

// The length of the directory of the token at lpToken: the token less its last backslash
// and the file name after it, and less the backslashes that end it, which no component
// follows. The buffer ends at pLimit.
static DWORD directoryLength(const char* lpToken, const char* pLimit)
{
    const char* pEnd = tokenEnd(lpToken, pLimit);
    const char* p = pEnd;

    while (p > lpToken && p[-1] != '\\')
        p--;
    if (p > lpToken)
        pEnd = p - 1;
    while (pEnd > lpToken && pEnd[-1] == '\\')
        pEnd--;
    return (DWORD)(pEnd - lpToken);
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
            char* pNew = (char*)realloc(pNameBuffer->pStart, blockRoom(dwNewSize));
            if (pNew == NULL)
                return -2;
            pNameBuffer->pStart = pNew;
        }
        pNameBuffer->size = dwNewSize;
        pNameBuffer->left += 4096;
    }
    pNameBuffer->pLastEntry = pNameBuffer->pStart + pNameBuffer->cbUsed;
    pNameBuffer->cbLastEntry = n;
    memcpy(pNameBuffer->pLastEntry, pNewPath, n);
    pNameBuffer->pLastEntry[n] = '\0';
    pNameBuffer->cbUsed += n + 1;
    pNameBuffer->left -= n + 1;
    pNameBuffer->cbEntryCount += 1;
    return 0;
}

// The stored entry equal to the n bytes at p but for letter case (dwHash their folded
// hash), or null when there is none.
static char* findEntry(const struct _EntrySet* pSet, const struct _NameBuf* pNameBuffer, const char* p, DWORD n,
                       DWORD dwHash)
{
    DWORD dwSlot = dwHash & (pSet->cSlots - 1);
    WORD wHashHigh = (WORD)(dwHash >> 16);

    for (;; dwSlot = (dwSlot + 1) & (pSet->cSlots - 1)) {
        const struct _EntrySlot* pSlot = &pSet->lpSlots[dwSlot];
        if (pSlot->cbEntry == 0)
            return NULL;
        if (pSlot->wHashHigh == wHashHigh && pSlot->cbEntry == n &&
            FoldEqual(pNameBuffer->pStart + pSlot->dwOffset, p, n))
            return pNameBuffer->pStart + pSlot->dwOffset;
    }
}

// Fills the first free slot from the one that dwHash picks with an entry of the block.
static void placeEntry(struct _EntrySet* pSet, DWORD dwHash, DWORD dwOffset, DWORD cbEntry)
{
    DWORD dwSlot = dwHash & (pSet->cSlots - 1);

    while (pSet->lpSlots[dwSlot].cbEntry != 0)
        dwSlot = (dwSlot + 1) & (pSet->cSlots - 1);
    pSet->lpSlots[dwSlot].dwOffset = dwOffset;
    pSet->lpSlots[dwSlot].cbEntry = (WORD)cbEntry;
    pSet->lpSlots[dwSlot].wHashHigh = (WORD)(dwHash >> 16);
}

// The slot table at twice its size, the entries placed anew by their hashes, taken again
// from their texts; 0 when done, -2 when the memory cannot be had (then the set is as it
// was).
static int growEntrySet(struct _EntrySet* pSet, const struct _NameBuf* pNameBuffer)
{
    struct _EntrySet newSet;
    DWORD i;

    if (pSet->cSlots > 0x7FFFFFFFu / sizeof(struct _EntrySlot) / 2)
        return -2;
    newSet.cSlots = 2 * pSet->cSlots;
    newSet.lpSlots = (struct _EntrySlot*)malloc(newSet.cSlots * sizeof(struct _EntrySlot));
    if (newSet.lpSlots == NULL)
        return -2;
    memset(newSet.lpSlots, 0, newSet.cSlots * sizeof(struct _EntrySlot));
    for (i = 0; i < pSet->cSlots; i++) {
        const struct _EntrySlot* pSlot = &pSet->lpSlots[i];
        if (pSlot->cbEntry != 0)
            placeEntry(&newSet, foldedHash(pNameBuffer->pStart + pSlot->dwOffset, pSlot->cbEntry), pSlot->dwOffset,
                       pSlot->cbEntry);
    }
    free(pSet->lpSlots);
    *pSet = newSet;
    return 0;
}

// Stores the n bytes at p, which the set does not hold yet, as an entry of the block and
// of the set, and makes it the last entry; 0 when stored, -2 when memory cannot be had.
static int addEntry(struct _EntrySet* pSet, struct _NameBuf* pNameBuffer, const char* p, DWORD n, DWORD dwHash)
{
    if (4 * (pNameBuffer->cbEntryCount + 1) > 3 * pSet->cSlots && growEntrySet(pSet, pNameBuffer) != 0)
        return -2;
    if (addPathToNameBuffer(p, n, pNameBuffer) != 0)
        return -2;
    placeEntry(pSet, dwHash, (DWORD)(pNameBuffer->pLastEntry - pNameBuffer->pStart), n);
    return 0;
}

// Stores the directory lpDir (cbDir characters, ending with a component) and those of its
// ancestors that are missing, and makes its entry the last entry; 0 when done, -2 when
// memory cannot be had. Its prefixes are the texts up to the end of each component; a
// prefix found in the set has its own ancestors there already, so they are looked up from
// the deepest and the missing ones stored from the shallowest.
static int addDirectory(struct _EntrySet* pSet, struct _NameBuf* pNameBuffer, const char* lpDir, DWORD cbDir)
{
    DWORD aLengths[130];   // a component and a backslash at least for each: 259 / 2 + 1
    DWORD aHashes[130];
    DWORD cPrefixes = 0;
    DWORD cFound;
    DWORD dwHash = foldedHash(lpDir, cbDir);
    DWORD i;
    char* pEntry = findEntry(pSet, pNameBuffer, lpDir, cbDir, dwHash);

    if (pEntry != NULL) {
        pNameBuffer->pLastEntry = pEntry;
        pNameBuffer->cbLastEntry = cbDir;
        return 0;
    }

    // The directory is new: its prefixes' lengths, the last one its own.
    for (i = 0; i < cbDir; i++) {
        if (lpDir[i] != '\\' && (i + 1 == cbDir || lpDir[i + 1] == '\\'))
            aLengths[cPrefixes++] = i + 1;
    }
    aHashes[cPrefixes - 1] = dwHash;
    for (cFound = cPrefixes - 1; cFound > 0; cFound--) {
        DWORD n = aLengths[cFound - 1];
        aHashes[cFound - 1] = foldedHash(lpDir, n);
        if (findEntry(pSet, pNameBuffer, lpDir, n, aHashes[cFound - 1]) != NULL)
            break;
    }
    // The first cFound prefixes are stored; the others follow, each made the last entry.
    for (i = cFound; i < cPrefixes; i++) {
        if (addEntry(pSet, pNameBuffer, lpDir, aLengths[i], aHashes[i]) != 0)
            return -2;
    }
    return 0;
}

// The count of the file named by pPath.
static int CountFile(const struct TextPath* pPath)
{
    struct TextReader reader;
    struct _NameBuf nameBuffer;
    struct _EntrySet entrySet;
    char line[260];   // a piece that the reader copies
    const char* lpPiece;
    size_t cbPiece;

    if (TextOpenRead(&reader, pPath) != 0)
        return -1;

    nameBuffer.pStart = (char*)malloc(4096);
    if (nameBuffer.pStart == NULL) {
        TextCloseRead(&reader);
        return -2;
    }
    nameBuffer.cbUsed = 0;
    nameBuffer.size = 4096;
    nameBuffer.left = 4095;
    nameBuffer.pLastEntry = NULL;
    nameBuffer.cbLastEntry = 0;
    nameBuffer.cbEntryCount = 0;
    entrySet.cSlots = 1024;
    entrySet.lpSlots = (struct _EntrySlot*)malloc(entrySet.cSlots * sizeof(struct _EntrySlot));
    if (entrySet.lpSlots == NULL) {
        TextCloseRead(&reader);
        free(nameBuffer.pStart);
        return -2;
    }
    memset(entrySet.lpSlots, 0, entrySet.cSlots * sizeof(struct _EntrySlot));

    while ((lpPiece = TextReadPiece(&reader, line, 260, &cbPiece)) != NULL) {
        // The first token: leading delimiters are passed over, the text ends at the next one,
        // or at a NUL byte. The piece and the byte after it can be read.
        const char* lpEnd = lpPiece + cbPiece;
        const char* lpDir = lpPiece;
        DWORD cbDir;

        while (lpDir < lpEnd && *lpDir != '\0' && charKind((unsigned char)*lpDir) == 1)
            lpDir++;
        if (lpDir == lpEnd || *lpDir == '\0' || inLastDirectory(lpDir, lpEnd + 1, &nameBuffer))
            continue;
        cbDir = directoryLength(lpDir, lpEnd + 1);
        if (cbDir == 0 || isSubPath(lpDir, cbDir, nameBuffer.pLastEntry, nameBuffer.cbLastEntry))
            continue;
        if (addDirectory(&entrySet, &nameBuffer, lpDir, cbDir) != 0) {
            TextCloseRead(&reader);
            free(entrySet.lpSlots);
            free(nameBuffer.pStart);
            return -3;
        }
    }
    TextCloseRead(&reader);

    free(entrySet.lpSlots);
    free(nameBuffer.pStart);
    return (int)nameBuffer.cbEntryCount;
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
