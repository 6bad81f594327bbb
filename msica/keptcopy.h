// The copies of a file's old bytes that the deferred MergeFiles keeps for its rollback.
//
// One installation keeps its copies in a folder of its own, "setupkit-<token>" in the
// temporary folder of the action's process (C:\Windows\Temp for a deferred action that runs
// as SYSTEM, the user's own otherwise). The token is the installation's: random digits made
// by the immediate action SetupKitMergeFilesToken and handed to the merge, its rollback and
// its commit in their CustomActionData, so that no other installation, and nobody who
// cannot read this one's script, can name the folder in advance.
//
// The first merge makes the folder, new, with a protected DACL that gives all access to
// SYSTEM and the Administrators, and to the user the action runs as when it runs without
// those rights. Every use opens the folder itself (never a link or a junction in its place),
// holds it open so that nobody can move it aside meanwhile, and checks it: a folder, owned by
// SYSTEM, the Administrators or the action's user, whose DACL lets nobody else write, add or
// remove anything in it. A folder that fails is never used: the merge leaves the file as it
// is, the rollback and the commit touch nothing.
//
// In the folder, each merge of a file keeps its own copy, numbered by the merges of that file
// in this installation (1, 2, ...) and named after the file's volume serial number and file
// index (catext.h, KeptFileName), so that every name of one file leads to its copies; they are
// journals of the merge's own kind (journal.h), with the installation's token as the writer's
// mark, new (never through a name that is there), with the file's owner and DACL, flushed.
// Before the merge, "<...>-<n>.kept" holds the old bytes; after it, "<...>-<n>.undo" holds
// them with the text the merge wrote, which the journal's judge needs to tell that the file is
// still as this merge left it, and the first goes. A rollback takes the file's latest merge
// (the rollbacks run in the reverse order of the merges) and applies its copy only when the
// journal's checks pass: owned by a trusted account, of this format and token, naming this
// file, and the file as the merge left it; the file is then as it was before that merge. A copy
// of another installation lies in another folder and is never looked at.
//
// A module includes platform.h and catext.h before this header.
#pragma once

// An installation's folder while it is in use: its name (ending in the separator), and the
// folder held open.
struct KeptFolder {
    wchar_t name[MAX_PATH + 1];
    HANDLE hFolder;
};

// Makes a new token (catext.h: TOKEN_CHARS hex digits and the NUL) from the system's random
// source: 1, or 0 when the system cannot give random bytes.
int KeptMakeToken(wchar_t* token);

// Opens the folder of the installation whose token is given, making it when bCreate is 1 and
// it is not there, and checks it. 1 open (KeptClose ends its use); 0 there is no such folder
// (bCreate 0); -1 it cannot be made, opened or trusted, and *pWhy says why, for the log.
int KeptOpen(struct KeptFolder* pFolder, const wchar_t* token, int bCreate, const char** pWhy);

// Ends the use of the folder; with bTidy, removes it when it is empty.
void KeptClose(struct KeptFolder* pFolder, int bTidy);

// A merge of one file while its copies are made: their names, and the old bytes in memory.
struct KeptMerge {
    wchar_t kept[MAX_PATH + 1];
    wchar_t undo[MAX_PATH + 1];
    unsigned char mark[TOKEN_BYTES];
    char* pOld;
    size_t cbOld;
};

// What KeptBefore did.
#define KEPT_NOW 1    // the old bytes kept (in pMerge->kept)
#define KEPT_NONE 2   // nothing to keep: the file is of 2 GiB or more, which the merge leaves

// Before the merge of the named file: keeps its old bytes in the folder as the next merge's
// copy. KEPT_NOW (KeptAfter and KeptForget follow) or KEPT_NONE; 0 the file cannot be opened for
// reading; -1 the copy cannot be made (*pWhy).
int KeptBefore(const struct KeptFolder* pFolder, const wchar_t* token, const wchar_t* path,
               struct KeptMerge* pMerge, const char** pWhy);
// After a merge that rewrote the file: keeps the old bytes with the text the merge wrote
// (pMerge->undo). 1, or -1 when that copy cannot be made (*pWhy): the rollback will not put
// the file back then, as it cannot tell the file as this merge left it.
int KeptAfter(const struct KeptFolder* pFolder, const wchar_t* path, struct KeptMerge* pMerge, const char** pWhy);
void KeptForget(struct KeptMerge* pMerge);

// Writes the old bytes of the file's latest merge back into the named file where it is (the
// same file: its attributes, security and links stay), cuts it to their length and flushes
// it, and removes that merge's copies. 1 put back; 2 the file holds its old bytes already
// (the merge left it as it was): the copies removed; 0 the folder holds no copy of this file;
// -1 refused or failed (*pWhy): the file untouched, or as the merge left it.
int KeptPutBack(const struct KeptFolder* pFolder, const wchar_t* token, const wchar_t* path, wchar_t* kept,
                int cchKept, const char** pWhy);

// Removes every copy of the named file in the folder: the copies removed (0: none); -1 when
// one cannot be removed or the file cannot be opened to find them (*pWhy).
int KeptDrop(const struct KeptFolder* pFolder, const wchar_t* token, const wchar_t* path, const char** pWhy);
