// setupkitca: the library's exports as Windows Installer custom actions, UINT __stdcall
// Entry(MSIHANDLE), in three parts: this host layer, the query actions (queries.cpp) and the
// MergeFiles family with its kept copy (mergefiles.cpp).
//
// The installer's side of every custom action: how the action runs, its inputs (public
// properties when it runs immediately, the KEY=value pairs of CustomActionData when it runs
// from the installation script), its results (properties, immediately only) and its one line
// in the installer's log.
//
// Every action is one routine of its own, run by RunAction: RunAction begins the action (its
// mode and CustomActionData), hands it an empty log line, writes the line when the routine
// ran, and frees whatever the routine took (its inputs, its own blocks). The routine reads its
// inputs, calls the library and fills the line; it returns 1 when it ran, or 0 when it could
// not (used wrongly, or no memory for its inputs), having logged why with Refuse.
#pragma once

#include "platform.h"
#include "msiapi.h"
#include "catext.h"

// How an action runs: at once in the installer's sequence, or from the installation script
// (the three script kinds, each named in its log lines).
enum ActionKind {
    kRunsAsScheduled,   // immediate or deferred, as the installer schedules it
    kRollback,
    kCommit,
};

enum { kActionOwnedMax = 6, kActionLineMax = 2048 };

// What one action works with: the installer, its own name and kind for the log, whether it
// runs from the script (deferred, rollback or commit) and then its CustomActionData (cchData
// characters), the blocks it owns (freed by RunAction), and its log line.
struct Action {
    MSIHANDLE hInstall;
    const char* name;
    const char* kind;      // " (deferred)", " (rollback)", " (commit)", or "" immediately
    int inScript;
    wchar_t* data;
    int cchData;
    void* owned[kActionOwnedMax];
    int cOwned;
    LogLine line;
    wchar_t buffer[kActionLineMax];
};

typedef int (*ActionRoutine)(Action* action);

// Runs routine as the action name of that kind: ERROR_SUCCESS when it ran, whatever the
// library gave (the result is the package's to judge); ERROR_INSTALL_FAILURE when it could not
// run. Nothing here ends the installer's process.
UINT RunAction(MSIHANDLE hInstall, const char* name, ActionKind kind, ActionRoutine routine);

// Logs why the action cannot run (what, about the input name when not NULL) on a line of its
// own; returns 0, the routine's result for it.
int Refuse(Action* action, const wchar_t* name, const char* what);

// A block of the action's, freed when it ends; NULL (nothing logged) when it cannot be had.
void* Take(Action* action, size_t cb);

// An input, raw (still escaped), the action's to keep: 1 when it is there and not empty
// (*pText, *pcch); 0 when it is missing or empty (*pText NULL); -1 (logged) when it cannot be
// read, CustomActionData is not KEY=value pairs or no memory is to be had.
int RawInput(Action* action, const wchar_t* name, wchar_t** pText, int* pcch);

// A required input, its escape removed, the action's to keep; NULL (logged) when it is
// missing, empty or malformed.
wchar_t* Require(Action* action, const wchar_t* name);

// Starts the action's log line: its name, how it runs, ": " and what.
void LogBegin(Action* action, const char* what);

// When the action runs immediately: the number into the property name.
void SetNumber(Action* action, const wchar_t* name, int value);

// The end of an action that called its export: when it runs immediately, the result into the
// property resultName (and text into textName, when not NULL); the line ended with
// ") = RESULT" (and the text in quotes).
void Finish(Action* action, const wchar_t* resultName, int rc, const wchar_t* textName, const wchar_t* text);
