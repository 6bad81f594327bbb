// The MergeFiles family: SetupKitMergeFiles calls mergefilesW with the strings of its list
// (host.h for its inputs). Deferred, it first keeps the file's old bytes in the temporary
// folder under a name made from the file's path (catext.h, KeptName);
// SetupKitMergeFilesRollback writes them back into the file and removes them,
// SetupKitMergeFilesCommit removes them. Both name the same SETUPKIT_MERGEFILES_FILE in their
// CustomActionData as the merge.
#include "host.h"
#include "setupkit.h"

// The name of the kept bytes of path, and beside it the name of the copy being written
// (".part" added); 0 when the temporary folder's name is too long.
static int KeptNames(const wchar_t* path, wchar_t* kept, wchar_t* part, int cch)
{
    wchar_t folder[MAX_PATH + 1];
    DWORD cchFolder;
    int cchKept;

    cchFolder = GetTempPathW(MAX_PATH + 1, folder);
    if (cchFolder == 0 || cchFolder > MAX_PATH)
        return 0;
    cchKept = KeptName(folder, path, kept, cch - 5);
    if (cchKept < 0)
        return 0;
    memcpy(part, kept, (size_t)cchKept * sizeof(wchar_t));
    memcpy(part + cchKept, L".part", 6 * sizeof(wchar_t));
    return 1;
}

// Copies hFrom from where it stands to its end into hTo; 1 when all was read and written.
static int CopyRest(HANDLE hFrom, HANDLE hTo)
{
    BYTE block[16384];
    DWORD cbRead;
    DWORD cbWritten;

    for (;;) {
        if (!ReadFile(hFrom, block, sizeof block, &cbRead, NULL))
            return 0;
        if (cbRead == 0)
            return 1;
        if (!WriteFile(hTo, block, cbRead, &cbWritten, NULL) || cbWritten != cbRead)
            return 0;
    }
}

// Keeps the bytes of path under kept: written to part, flushed, then renamed, so that kept is
// only ever whole. 1 kept; 0 the file cannot be opened for reading (nothing to keep: an older
// kept copy is removed, since it is not this file's); -1 the copy cannot be made.
static int KeepOldBytes(const wchar_t* path, const wchar_t* kept, const wchar_t* part)
{
    HANDLE hFrom;
    HANDLE hTo;
    int ok;

    hFrom = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, NULL);
    if (hFrom == INVALID_HANDLE_VALUE) {
        DeleteFileW(kept);
        return 0;
    }
    hTo = CreateFileW(part, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hTo == INVALID_HANDLE_VALUE) {
        CloseHandle(hFrom);
        return -1;
    }
    ok = CopyRest(hFrom, hTo) && FlushFileBuffers(hTo);
    CloseHandle(hTo);
    CloseHandle(hFrom);
    if (ok)
        ok = MoveFileExW(part, kept, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) {
        DeleteFileW(part);
        return -1;
    }
    return 1;
}

// Writes the kept bytes back into the file where it is (the same file: its attributes,
// security and links stay), cuts it to their length and flushes it; then removes them. 1 put
// back; 0 nothing kept; -1 the file cannot be written (the kept bytes stay).
static int PutBackOldBytes(const wchar_t* path, const wchar_t* kept)
{
    HANDLE hFrom;
    HANDLE hTo;
    int ok;

    hFrom = CreateFileW(kept, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hFrom == INVALID_HANDLE_VALUE)
        return 0;
    hTo = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hTo == INVALID_HANDLE_VALUE) {
        CloseHandle(hFrom);
        return -1;
    }
    ok = CopyRest(hFrom, hTo) && SetEndOfFile(hTo) && FlushFileBuffers(hTo);
    CloseHandle(hTo);
    CloseHandle(hFrom);
    if (!ok)
        return -1;
    DeleteFileW(kept);
    return 1;
}

// The strings of the raw list text (cch characters), their escape removed in place, as the
// list for mergefilesW: nodes holds cStrings nodes. 0 when a string ends in the escape.
static int BuildList(wchar_t* text, int cch, strAryW* nodes, int cStrings)
{
    int at = 0;
    int cchPiece;
    int i;

    for (i = 0; i < cStrings; ++i) {
        cchPiece = PieceLength(text + at, cch - at, L'|');
        if (Unescape(text + at, cchPiece, text + at) < 0)
            return 0;
        nodes[i].string = text + at;
        nodes[i].ptr = i + 1 < cStrings ? &nodes[i + 1] : NULL;
        at += cchPiece + 1;
    }
    return 1;
}

static int MergeFilesAction(Action* action)
{
    wchar_t kept[MAX_PATH + 40];
    wchar_t part[MAX_PATH + 40];
    wchar_t* file;
    wchar_t* strings = NULL;
    int cchStrings = 0;
    strAryW* nodes = NULL;
    lstHeadW head;
    int cStrings;
    int bKept = 0;
    int rc;

    file = Require(action, L"SETUPKIT_MERGEFILES_FILE");
    if (file == NULL)
        return 0;
    if (RawInput(action, L"SETUPKIT_MERGEFILES_STRINGS", &strings, &cchStrings) < 0)
        return 0;
    cStrings = CountStrings(strings, cchStrings);
    if (cStrings > 0) {
        nodes = (strAryW*)Take(action, (size_t)cStrings * sizeof(strAryW));
        if (nodes == NULL)
            return Refuse(action, L"SETUPKIT_MERGEFILES_STRINGS", "cannot be taken apart (no memory)");
        if (!BuildList(strings, cchStrings, nodes, cStrings))
            return Refuse(action, L"SETUPKIT_MERGEFILES_STRINGS", "holds a string that ends in the escape character ^");
    }
    head.count = cStrings;
    head.integer2 = 0;
    head.strListPtr = nodes;
    head.pLast = NULL;
    // Deferred, the old bytes are kept first for the rollback; when they cannot be, the file
    // is left as it is (-6, as for a write that fails). A file that cannot be opened for
    // reading is not merged either (-1, as mergefilesW gives for it): should it open a moment
    // later, its merge would have nothing kept to roll back to.
    rc = 0;
    if (action->inScript) {
        if (!KeptNames(file, kept, part, MAX_PATH + 40))
            rc = -6;
        else
            bKept = KeepOldBytes(file, kept, part);
        if (bKept < 0)
            rc = -6;
        else if (bKept == 0 && rc == 0)
            rc = -1;
    }
    if (rc == 0)
        rc = mergefilesW(&head, file);
    SetNumber(action, L"SETUPKIT_MERGEFILES_RESULT", rc);
    LogBegin(action, "mergefilesW(");
    LogQuoted(&action->line, file);
    LogAscii(&action->line, ", ");
    LogNumber(&action->line, cStrings);
    LogAscii(&action->line, cStrings == 1 ? " string) = " : " strings) = ");
    LogNumber(&action->line, rc);
    if (bKept > 0) {
        LogAscii(&action->line, ", old bytes kept in ");
        LogQuoted(&action->line, kept);
    } else if (action->inScript) {
        LogAscii(&action->line, rc == -6 ? ", old bytes cannot be kept: file left as it was" : ", nothing kept");
    }
    return 1;
}

// The rollback and commit of MergeFiles: bPutBack 1 writes the kept bytes back (rollback), 0
// removes them (commit).
static int EndMerge(Action* action, int bPutBack)
{
    wchar_t kept[MAX_PATH + 40];
    wchar_t part[MAX_PATH + 40];
    wchar_t* file;
    int rc = 0;

    file = Require(action, L"SETUPKIT_MERGEFILES_FILE");
    if (file == NULL)
        return 0;
    LogBegin(action, "");
    LogQuoted(&action->line, file);
    if (!KeptNames(file, kept, part, MAX_PATH + 40)) {
        LogAscii(&action->line, ": the temporary folder's name is too long");
        return 1;
    }
    // A copy that was being written when the merge was stopped is of no use.
    DeleteFileW(part);
    if (bPutBack)
        rc = PutBackOldBytes(file, kept);
    else
        rc = DeleteFileW(kept) ? 1 : 0;
    if (rc > 0)
        LogAscii(&action->line, bPutBack ? " put back from " : ": removed ");
    else if (rc == 0)
        LogAscii(&action->line, ": nothing kept in ");
    else
        LogAscii(&action->line, " cannot be written: its old bytes stay in ");
    LogQuoted(&action->line, kept);
    return 1;
}

static int RollbackAction(Action* action)
{
    return EndMerge(action, 1);
}

static int CommitAction(Action* action)
{
    return EndMerge(action, 0);
}

extern "C" UINT __stdcall SetupKitMergeFiles(MSIHANDLE hInstall)
{
    return RunAction(hInstall, "SetupKitMergeFiles", kRunsAsScheduled, MergeFilesAction);
}

extern "C" UINT __stdcall SetupKitMergeFilesRollback(MSIHANDLE hInstall)
{
    return RunAction(hInstall, "SetupKitMergeFilesRollback", kRollback, RollbackAction);
}

extern "C" UINT __stdcall SetupKitMergeFilesCommit(MSIHANDLE hInstall)
{
    return RunAction(hInstall, "SetupKitMergeFilesCommit", kCommit, CommitAction);
}
