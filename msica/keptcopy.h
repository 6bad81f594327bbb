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
// In the folder, one copy per file: named after the file's volume serial number and file
// index (catext.h, KeptFileName), so that every name of one file leads to its one copy, and
// written in the format of the merge's own journal (journal.h), new (never through a name
// that is there) and flushed. The first merge of a file in an installation keeps its copy;
// a later merge of the same file leaves it, so that the rollback restores the file as it was
// before the installation. The rollback applies only a copy that passes the journal's checks,
// found in this installation's folder under this file's name; a copy of another installation
// lies in another folder and is never looked at.
//
// A module includes platform.h before this header.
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

// Keeps the old bytes of the named file in the folder. The copy's name into kept (cchKept
// characters) where there is one. KEPT_NOW, KEPT_BEFORE or KEPT_NONE; 0 the file cannot be
// opened for reading; -1 the copy cannot be made (*pWhy).
#define KEPT_NOW 1      // kept now
#define KEPT_BEFORE 2   // this installation kept one already, which stays
#define KEPT_NONE 3     // nothing to keep: the file is of 2 GiB or more, which the merge leaves
int KeptKeep(const struct KeptFolder* pFolder, const wchar_t* path, wchar_t* kept, int cchKept, const char** pWhy);

// Writes the kept bytes back into the named file where it is (the same file: its attributes,
// security and links stay), cuts it to their length, flushes it and removes the copy. 1 put
// back; 0 the folder holds no copy of this file; -1 refused or failed (*pWhy), the file
// untouched or, when the write failed, the copy kept for another try.
int KeptPutBack(const struct KeptFolder* pFolder, const wchar_t* path, wchar_t* kept, int cchKept, const char** pWhy);

// Removes the copy of the named file from the folder: 1 removed; 0 none there; -1 it cannot
// be removed, or the file cannot be opened to find its copy (*pWhy).
int KeptDrop(const struct KeptFolder* pFolder, const wchar_t* path, wchar_t* kept, int cchKept, const char** pWhy);
