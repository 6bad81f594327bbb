// The directory set of CountDir: each directory met once, letter case ignored, with all its
// ancestors. Its texts lie packed in a name block, and beside the block a hash table finds
// them by their folded hash. A module includes platform.h before this header.
#pragma once

// The packed name block: NUL-terminated entries back to back from pStart, each directory
// once, in the order stored.
struct _NameBuf {
    char* pStart;        // start of the block: the first entry
    DWORD cbUsed;        // bytes written: the next entry goes there, from pStart
    DWORD size;          // bytes allocated: 4096, and 4096 more for each growth
    DWORD left;          // bytes still free, less one: the block's last byte is never written
    DWORD cbEntryCount;  // entries stored: the distinct directories
};

// A slot of the hash table: an entry's place in the block, so that the block may move, its
// folded hash, whose low bits pick the slot (kept, so that the table grows without reading a
// text again), and its length (0 for a free slot).
struct EntrySlot {
    DWORD dwOffset;
    DWORD dwHash;
    DWORD cbEntry;
};

struct DirSet {
    struct _NameBuf nameBuffer;
    struct EntrySlot* lpSlots;   // a power of two of them, at most three quarters used
    DWORD cSlots;
    int iScan;                    // the form of the byte scans (scan.h)
    DWORD dwLastOffset;           // the entry that the last DirSetAdd found or stored for its
    DWORD cbLast;                 // directory, with its length (0 before the first)
};

// An empty set: the block's first 4096 bytes, then the table; 0, or -2 when either cannot be
// had (then nothing is held).
int DirSetOpen(struct DirSet* pSet, int iScan);
void DirSetClose(struct DirSet* pSet);

// The number of directories stored.
DWORD DirSetCount(const struct DirSet* pSet);

// The hash of the n bytes at p (n at least 1), equal for texts that are equal but for
// letter case.
DWORD DirHash(const char* p, DWORD n);

// Ahead of a DirSetAdd with this hash: the first steps bring the slot that the hash picks
// into the caches, the second the entry that it holds, when its hash matches.
void DirSetPrefetchSlot(const struct DirSet* pSet, DWORD dwHash);
void DirSetPrefetchEntry(const struct DirSet* pSet, DWORD dwHash);

// Stores the directory lpDir (cbDir characters at least 1, ending with a component; dwHash
// its DirHash) and those of its ancestors that the set lacks; 0, or -2 when memory cannot be
// had, which ends the count.
int DirSetAdd(struct DirSet* pSet, const char* lpDir, DWORD cbDir, DWORD dwHash);
