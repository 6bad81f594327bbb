// The journal of a file's old bytes: written beside the file (in its folder, so on its
// volume) and flushed before the file is overwritten in place, deleted once the file's new
// bytes are flushed. A call that ends at any instant in between leaves a complete journal,
// from which the next call puts the old bytes back; a journal that a kill or a power loss cut
// short is recognised as incomplete, and the file was not touched yet.
//
// The name: the file's name with ".skj" appended (lines.txt: lines.txt.skj).
// The format, numbers unsigned and little-endian:
//   bytes  0-7   "SKJOURN1"
//   bytes  8-15  the file's old size in bytes
//   bytes 16-23  the length of the old bytes held, the file's first bytes (at most its size)
//   bytes 24-31  the checksum: two 32-bit sums over bytes 0-23 and then the bytes held, read
//                as 32-bit little-endian words (the last one filled up with zero bytes):
//                A = 1 + the sum of the words, B = the sum of the values of A after each
//                word, both modulo 2^32; A at 24, B at 28
//   bytes 32-    the old bytes held
// A journal is complete when it is exactly 32 bytes longer than the length held and its mark
// and checksum are right. To put a file back by hand: its first bytes become the bytes held,
// and its size becomes the old size.
//
// A module includes platform.h and textfile.h before this header.
#pragma once

// The journal's name for the named file, in a block that JournalPathFree releases. 0, or -1
// when there is no memory for it. A file whose journal's name would pass the system's limit
// of a path (MAX_PATH, 260 characters with the NUL: a longer one may be made by some calls
// and not removed by others) gets no journal: both names are left null, and the calls below
// find none and make none.
int JournalPathOf(const struct TextPath* pFile, struct TextPath* pJournal);
void JournalPathFree(struct TextPath* pJournal);

// Writes the journal (a new file: none may be there) of a file of cbSize bytes whose first
// cbHeld bytes are at pOld, and flushes it. 0; -1 when it cannot be made or written (a
// folder that takes no new file, a name too long, a full disk): whatever was written of it
// is removed again.
int JournalWrite(const struct TextPath* pJournal, const char* pOld, unsigned long long cbSize, size_t cbHeld);

// Puts the file open as fh (for reading and writing) back as its journal holds it, when
// there is one: a complete journal's bytes are written over the file's first bytes, the file
// gets the old size and is flushed, and the journal goes; an incomplete one just goes. The
// file's place is at its start again. 0 when
// the file is as its last complete call left it (no journal, or the journal undone); -1 when
// the journal could not be read, undone or removed; -2 no memory for its bytes. On a
// failure the journal stays for the next call.
int JournalRestore(int fh, const struct TextPath* pJournal);

// Removes the journal: 0, or -1.
int JournalRemove(const struct TextPath* pJournal);
