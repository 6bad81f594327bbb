// The directory set of CountDir: each directory met once, letter case ignored, with all its
// ancestors. Its texts lie packed in a name block, and beside the block a hash table finds
// them by their folded hash (dirset.cpp: the hash, the lookup and the queue; dirstore.cpp:
// the store and the growth). A module includes platform.h before this header.
#pragma once

// The packed name block: NUL-terminated entries back to back, each directory once, in the
// order stored, in chunks that never move once allocated, so that no text is copied twice.
// The first chunk has 4096 bytes; each next one twice as many as the one before, up to 1 MiB,
// and from there half as many again, so that a few dozen chunks hold any set that memory can.
// Between them the table's block from before a growth becomes a chunk, whatever its size: its
// pages are in memory already, where each page of a new block costs a fault of the system
// when first written (about 1.6 us under Wine on this machine, a tenth of a large set's call
// in all). A growth adds one chunk at most, and the table grows at most 17 times.
#define NAME_CHUNKS 80

struct _NameBuf {
    char* pStart;        // the chunk that entries go to now
    DWORD cbUsed;        // bytes of it in use: the next entry goes there
    DWORD size;          // bytes of the last chunk allocated new, from which the next one's follow
    DWORD left;          // bytes still free in it, less one: a chunk's last byte is never written
    DWORD cbEntryCount;  // entries stored: the distinct directories
    DWORD cChunks;       // chunks in the block, the last of them pStart
    char* apChunks[NAME_CHUNKS];
    char* pSpare;        // the table's block from before its last growth, for the next chunk
    DWORD cbSpare;       // (null and 0 when there is none)
};

// A directory's key: the high bits of its folded hash, and its length (at most 259) in the low
// bits, DIR_KEY_LENGTH; never 0. Its high bits pick the slot, so that the table grows
// without reading a text again, and a probe that meets another key never reads its text.
#define DIR_KEY_LENGTH 0x1FFu

// A slot of the hash table: its entry's text in the block and its key (0 for a free slot).
struct EntrySlot {
    const char* pText;
    DWORD dwKey;
};

struct DirSet {
    struct _NameBuf nameBuffer;
    struct EntrySlot* lpSlots;   // a power of two of them, at most half used
    DWORD cSlots;
    DWORD dwShift;                // 32 less the bits of a slot's number: a key's slot is key >> dwShift
    int iScan;                    // the form of the byte scans (scan.h)
    const char* pLast;            // an entry whose ancestors are all in the set, the last
    DWORD cbLast;                 // directory found or added as such, with its length (0 before
                                  // the first)
    DWORD dwParents;              // bit i set where the queue's aText[i] (PendingDirs) is the
                                  // parent of a directory stored
};

// An empty set: the block's first 4096 bytes, then the table; 0, or -2 when either cannot be
// had (then nothing is held).
int DirSetOpen(struct DirSet* pSet, int iScan);
void DirSetClose(struct DirSet* pSet);

// Makes room in the table for cEntries directories (its size at most 2 ** 19 slots): 0, or -2
// when memory cannot be had (then the set is as it was).
int DirSetReserve(struct DirSet* pSet, unsigned long long cEntries);

// The number of directories stored.
DWORD DirSetCount(const struct DirSet* pSet);

// The directories on their way to the set, oldest first, each with its key. The set's table
// and texts outgrow the caches on a long list, and a lookup then waits for memory twice: for
// the slot and for the text in it. So a directory waits a few lines here before it is looked
// up: when it enters, its slot is asked for ahead of use, and half way its entry's text. A
// directory that the set lacks is stored, and its parent, where the set may lack it too, joins
// the queue at its end, to be looked up as the others are. The texts stay the caller's until
// they go to the set. Sixteen places, the entry's text asked for eight lines ahead of its
// lookup: at the speed of the lines of a scrambled list, eight places with four ahead left
// some of the lookups of a large set waiting (16 places: 7% off the call on a generated list
// of 10,000,000 lines, 2% on the four drives' shuffled one; no change on 1,000,000).
#define PENDING_DIRS 16

struct PendingDirs {
    const char* aText[PENDING_DIRS];
    DWORD aKey[PENDING_DIRS];
    DWORD iOldest;
    DWORD cPending;   // 0 to PENDING_DIRS; the caller starts the queue empty, iOldest 0
};

// Queues the directory lpDir (cbDir characters at least 1, ending with a component), whose
// text stays where it is until it goes to the set; where the queue is full, its oldest goes
// to the set first, which stores it and those of its ancestors that the set lacks. 0, or -2
// when memory cannot be had, which ends the count.
int DirSetQueue(struct DirSet* pSet, struct PendingDirs* pPending, const char* lpDir, DWORD cbDir);

// Hands every pending directory to the set, oldest first, before their texts go; 0, or -2
// when memory cannot be had.
int DirSetFlush(struct DirSet* pSet, struct PendingDirs* pPending);

// ---- between the set's two sources -------------------------------------------------------

// Stores the directory lpDir (dwKey its key), which the set lacks (pFree the free slot where
// its probe ended). Its parent goes to the set after it: the length of the parent that the
// caller looks up (the same text, shorter), 0 where none needs to be (the directory has none,
// or it is in the set or on its way there); or -2 when memory cannot be had.
int DirSetAddNew(struct DirSet* pSet, const char* lpDir, DWORD dwKey, struct EntrySlot* pFree);
