// Journals: a file's old bytes, kept beside the file (or elsewhere, for a later undo) while
// the file is rewritten in place, together with what names the file and the rewrite, so that
// only a journal that this library wrote for this file, in a state that this rewrite can
// leave, is ever written back into it.
//
// mergefiles keeps its journal beside the file: the file's long name (journal.cpp,
// JournalPathOf) with ".skj" appended, flushed before the first byte of the file is
// overwritten and removed once the new bytes are flushed. A call that ends at any instant in
// between leaves the journal, and the next call judges it (JournalRecover).
//
// The format, numbers unsigned and little-endian:
//   bytes  0-7   "SKJOURN2"
//   bytes  8-23  the writer's mark: 16 bytes that the writer chose (mergefiles: zeros), which
//                the judge must be given again
//   bytes 24-27  the volume's serial number, as the system reports it for the file
//   bytes 28-31  the size of the blocks of the new text's sums: 4096
//   bytes 32-39  the file's index on its volume
//   bytes 40-47  the file's old size
//   bytes 48-55  the new text's size; all ones when the journal names no rewrite
//   bytes 56-63  where the new text's bytes that the journal holds begin: 0 for a new text of
//                64 KiB or less (all of it held), else the old size when the new text is
//                longer (its part beyond the old end), else the new size (none); 0 when no
//                rewrite is named
//   bytes 64-71  the header's checksum: the two sums (below) over bytes 0-63
//   bytes 72-    the file's old bytes, all of them; then the new text's bytes held; then for
//                each 4096 bytes of the new text (the last block shorter) the two sums over
//                that block, 8 bytes each
//   last 8 bytes the checksum of the header, the old bytes, the new bytes held and the block
//                sums, each of the four summed on from the last as if filled up with zero
//                bytes to a whole word
// The checksum of a run of bytes, read as 32-bit little-endian words (the last one filled up
// with zero bytes): A = 1 + the sum of the words, B = the sum of the values of A after each
// word, both modulo 2^32; A first, then B. The sums tell a file's state apart; they are no
// seal: what keeps a planted journal out is its owner and its place (see JournalRecover).
// To put a file back by hand: its bytes become the old bytes, its size the old size.
//
// The states that a rewrite from the old text to the new one leaves, and the undo of such a
// rewrite (the old bytes written back over it), block by block of 4096 bytes from the file's
// start: the size is the old one or the new one; a block is the old text's (beyond the old
// end: the new text's bytes from there, then zeros: the room taken for the longer new text
// and filled so far) or the new text's (by its bytes where they are held, else by its sum;
// beyond the new end: the old text's bytes or zeros); and the blocks run as the writes from
// the start leave them: the old text's, the new text's, the old text's again (any run may be
// empty), with at most one block between two runs that a write cut. Where the new bytes are
// held, a cut block must be the old text's bytes, then the new text's, then the old text's
// again; elsewhere a block between two runs is taken as cut on its place alone, so that a
// change confined to that one block would go unseen.
//
// A module includes platform.h and textfile.h before this header.
#pragma once

// The length of the writer's mark.
#define JOURNAL_MARK 16

// The journal's name for the file open as fh, named pFile by the caller: the file's long
// name (the name the system keeps for it, whatever short name or other spelling of its
// folder the caller gave) with ".skj" appended, in a block that JournalPathFree releases; the
// caller's name is taken where the system cannot tell the long one. 0, or -1 when there is no
// memory for it. A file whose journal's name would pass the system's limit of a path
// (MAX_PATH, 260 characters with the NUL) gets no journal: both names are left null, and the
// calls below find none and make none.
int JournalPathOf(int fh, const struct TextPath* pFile, struct TextPath* pJournal);
void JournalPathFree(struct TextPath* pJournal);

// Writes a journal at pJournal for the file open as fh (for reading) whose cbOld bytes, all of
// them, are at pOld, and which is to be rewritten with the cbNew bytes at pNew (pNew null:
// the rewrite is not named, and the journal tells only the old text from any other), with
// the writer's mark pMark (JOURNAL_MARK bytes; null: zeros). The journal is a new file (never
// one that is there already, never through a link), made with the file's own owner (where
// the system lets the caller give it; else it is the caller's) and the file's access (its
// DACL; on a system without security, as any new file), and flushed. 0; -1 when it cannot
// be made or written (a folder that takes no new file, a full disk, the file's security that
// cannot be read): whatever was written of it is removed again; -3 a file has the journal's
// name already: it is left as it is.
int JournalWrite(int fh, const struct TextPath* pJournal, const unsigned char* pMark, const char* pOld, size_t cbOld,
                 const char* pNew, size_t cbNew);

// A new text read from its start in pieces, for a journal: pfnNext gives the next cb bytes
// (at most JOURNAL_PIECE at a time, valid until the next call), or null when it cannot.
#define JOURNAL_PIECE 65536
struct JournalText {
    size_t cb;
    const char* (*pfnNext)(void* pContext, size_t cb);
    void* pContext;
};

// JournalWrite, with the new text in pieces (pNew null: the rewrite is not named); -1 also
// when a piece cannot be had.
int JournalWriteFrom(int fh, const struct TextPath* pJournal, const unsigned char* pMark, const char* pOld,
                     size_t cbOld, const struct JournalText* pNew);

// What JournalRecover found and did.
#define JOURNAL_NONE 0      // no file has the journal's name
#define JOURNAL_APPLIED 1   // the file was torn (or held the new text, with JOURNAL_UNDO): its old
                            // bytes are back and flushed, and the journal removed
#define JOURNAL_DONE 2      // the file held the old text, or the new one whole (the rewrite had
                            // finished), or the journal was cut short while it was written (it
                            // holds no more than the start of what would be written for the file
                            // as it is): the file untouched, the journal removed
#define JOURNAL_STALE 3     // this library's journal, but not for the file as it is now (another
                            // file, or a file changed since by someone else): moved aside under
                            // the journal's name with ".stale" appended (or ".stale2" ... ".stale9"
                            // when that is taken), the file untouched
#define JOURNAL_FOREIGN 4   // not this library's journal (not a plain file, a link, another format
                            // or mark), or owned by someone else than the calling user, the file's
                            // owner, the administrators or SYSTEM; or a stale one that cannot be
                            // moved aside: left where it is, the file untouched
#define JOURNAL_BUSY 5      // there, but it could not be opened, read or judged within the wait
                            // (held open by another, unreadable for now): left, the file untouched

// Flags of JournalRecover.
#define JOURNAL_UNDO 1      // the file holding the new text whole is put back too (a rollback of a
                            // rewrite that finished)
#define JOURNAL_DISCARD 2   // nothing is written into the file: a journal of this library for this
                            // file, in any state of the rewrite, is removed (JOURNAL_DONE)

// Judges the journal at pJournal for the file open as fh (for reading and writing) and acts
// on it as the result says: it is applied only when it is a plain file with one name, owned
// by the calling user, the file's owner, the administrators or SYSTEM (on a system without
// security, any), complete, of this format and mark (pMark as given to JournalWrite), naming
// this file (the volume's serial number and the file's index) and the file in a state that
// the rewrite it names can leave. A file that merely has the journal's name is never removed
// or written from. A journal that cannot be opened or read is tried again every 50 ms for
// dwWaitMs milliseconds. The file's place is at its start again. The JOURNAL_ result; -1 the
// old bytes could not be written back, or the journal could not be removed (it stays for the
// next call); -2 no memory.
int JournalRecover(int fh, const struct TextPath* pJournal, const unsigned char* pMark, int iFlags, DWORD dwWaitMs);

// Removes the journal that this call wrote: 0, or -1.
int JournalRemove(const struct TextPath* pJournal);
