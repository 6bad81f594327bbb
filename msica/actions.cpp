// setupkitca: the library's exports as Windows Installer custom actions, UINT __stdcall
// Entry(MSIHANDLE). An action reads its inputs from the public properties SETUPKIT_<ACTION>_*
// when it runs immediately, and from the KEY=value pairs of CustomActionData when it runs
// deferred (a deferred action sees nothing else); the texts use the escape of catext.h.
// Immediately it puts its result (and text) into SETUPKIT_<ACTION>_RESULT (and _TEXT);
// deferred it can set no property. Either way it writes one line to the installer's log.
//
// An action returns ERROR_SUCCESS whatever the export gave, since the result is the package's
// to judge; ERROR_INSTALL_FAILURE only when it was used wrongly (a required input missing or
// malformed), or when it cannot get the memory to read its inputs, and it logs why. Nothing
// here ends the installer's process.
//
// A deferred MergeFiles first keeps the file's old bytes in the temporary folder under a name
// made from the file's path (catext.h, KeptName); SetupKitMergeFilesRollback writes them back
// into the file and removes them, SetupKitMergeFilesCommit removes them.
#include "platform.h"
#include <msi.h>
#include <msiquery.h>
#include "setupkit.h"
#include "servdep.h"
#include "catext.h"

// What one action works with: the installer, its own name for the log, whether it runs
// deferred (from the installation script, as a rollback or commit action does too), and then
// its CustomActionData (malloc'd, cchData characters; NULL when the inputs are properties).
struct Action {
    MSIHANDLE hInstall;
    const char* name;
    int deferred;
    wchar_t* data;
    int cchData;
};

static void WriteLog(MSIHANDLE hInstall, const LogLine* line)
{
    MSIHANDLE hRecord;

    hRecord = MsiCreateRecord(0);
    if (hRecord == 0)
        return;
    MsiRecordSetStringW(hRecord, 0, line->text);
    MsiProcessMessage(hInstall, INSTALLMESSAGE_INFO, hRecord);
    MsiCloseHandle(hRecord);
}

// Starts a line in buffer (cap characters): the action's name, how it runs, and what follows.
static void LogBegin(const Action* action, LogLine* line, wchar_t* buffer, int cap, const char* what)
{
    LogStart(line, buffer, cap);
    LogAscii(line, action->name);
    if (action->deferred)
        LogAscii(line, " (deferred)");
    LogAscii(line, ": ");
    LogAscii(line, what);
}

// The action's line for a reason it cannot run (what, about the input name): logged; the
// result for the installer.
static UINT Refuse(const Action* action, const wchar_t* name, const char* what)
{
    wchar_t buffer[2048];
    LogLine line;

    LogBegin(action, &line, buffer, (int)(sizeof buffer / sizeof buffer[0]), "");
    if (name != NULL) {
        LogName(&line, name);
        LogAscii(&line, " ");
    }
    LogAscii(&line, what);
    WriteLog(action->hInstall, &line);
    return ERROR_INSTALL_FAILURE;
}

// A property's text, malloc'd, with its length; NULL when it cannot be read or no memory is to
// be had. An unset property reads as the empty text.
static wchar_t* GetText(MSIHANDLE hInstall, const wchar_t* name, int* pcch)
{
    wchar_t empty[1] = {0};
    wchar_t* text;
    DWORD cch = 0;
    UINT r;

    r = MsiGetPropertyW(hInstall, name, empty, &cch);
    if (r != ERROR_MORE_DATA && r != ERROR_SUCCESS)
        return NULL;
    text = (wchar_t*)malloc(((size_t)cch + 1) * sizeof(wchar_t));
    if (text == NULL)
        return NULL;
    cch += 1;
    r = MsiGetPropertyW(hInstall, name, text, &cch);
    if (r != ERROR_SUCCESS) {
        free(text);
        return NULL;
    }
    *pcch = (int)cch;
    return text;
}

// Starts an action: how it runs, and its CustomActionData when it runs deferred. The rollback
// and commit actions (inScript 1) always do. 0 when the data cannot be read (logged).
static int Begin(Action* action, MSIHANDLE hInstall, const char* name, int inScript)
{
    action->hInstall = hInstall;
    action->name = name;
    action->deferred = inScript || MsiGetMode(hInstall, MSIRUNMODE_SCHEDULED) ? 1 : 0;
    action->data = NULL;
    action->cchData = 0;
    if (!action->deferred)
        return 1;
    action->data = GetText(hInstall, L"CustomActionData", &action->cchData);
    if (action->data == NULL) {
        Refuse(action, L"CustomActionData", "cannot be read");
        return 0;
    }
    return 1;
}

static void End(Action* action)
{
    free(action->data);
}

// An input, raw (still escaped): malloc'd, with its length. 1 when it is there and not empty;
// 0 when it is missing or empty (*pText NULL); -1 (logged) when CustomActionData is not
// KEY=value pairs or no memory is to be had.
static int RawInput(const Action* action, const wchar_t* name, wchar_t** pText, int* pcch)
{
    const wchar_t* value = NULL;
    int cchValue = 0;
    int found;

    *pText = NULL;
    if (!action->deferred) {
        *pText = GetText(action->hInstall, name, pcch);
        if (*pText == NULL) {
            Refuse(action, name, "cannot be read");
            return -1;
        }
        if (*pcch == 0) {
            free(*pText);
            *pText = NULL;
            return 0;
        }
        return 1;
    }
    found = FindPair(action->data, action->cchData, name, &value, &cchValue);
    if (found < 0) {
        Refuse(action, L"CustomActionData", "is not KEY=value pairs separated by ;");
        return -1;
    }
    if (found == 0 || cchValue == 0)
        return 0;
    *pText = (wchar_t*)malloc(((size_t)cchValue + 1) * sizeof(wchar_t));
    if (*pText == NULL) {
        Refuse(action, name, "cannot be read (no memory)");
        return -1;
    }
    memcpy(*pText, value, (size_t)cchValue * sizeof(wchar_t));
    (*pText)[cchValue] = 0;
    *pcch = cchValue;
    return 1;
}

// A required input, its escape removed: malloc'd; NULL (logged) when it is missing, empty or
// malformed.
static wchar_t* Require(const Action* action, const wchar_t* name)
{
    wchar_t* text;
    int cch = 0;
    int got;

    got = RawInput(action, name, &text, &cch);
    if (got == 0)
        Refuse(action, name, action->deferred ? "is missing from CustomActionData" : "is missing");
    if (got <= 0)
        return NULL;
    if (Unescape(text, cch, text) < 0) {
        Refuse(action, name, "ends in the escape character ^");
        free(text);
        return NULL;
    }
    return text;
}

static void SetText(const Action* action, const wchar_t* name, const wchar_t* text)
{
    MsiSetPropertyW(action->hInstall, name, text);
}

static void SetNumber(const Action* action, const wchar_t* name, int value)
{
    wchar_t buffer[16];
    LogLine number;

    LogStart(&number, buffer, 16);
    LogNumber(&number, value);
    SetText(action, name, buffer);
}

// The end of an action that called its export: when it runs immediately, the result into the
// property resultName (and text into textName, when not NULL); the log line ended with
// ") = RESULT" (and the text in quotes) and written.
static void Finish(const Action* action, LogLine* line, const wchar_t* resultName, int rc,
                   const wchar_t* textName, const wchar_t* text)
{
    if (!action->deferred) {
        SetNumber(action, resultName, rc);
        if (textName != NULL)
            SetText(action, textName, text);
    }
    LogAscii(line, ") = ");
    LogNumber(line, rc);
    if (textName != NULL) {
        LogAscii(line, " ");
        LogQuoted(line, text);
    }
    WriteLog(action->hInstall, line);
}

// Begin, then the action's one required input (escape removed, malloc'd); NULL, logged and
// the action ended, when it cannot run.
static wchar_t* BeginWith(Action* action, MSIHANDLE hInstall, const char* name, int inScript, const wchar_t* input)
{
    wchar_t* text;

    if (!Begin(action, hInstall, name, inScript))
        return NULL;
    text = Require(action, input);
    if (text == NULL)
        End(action);
    return text;
}

extern "C" UINT __stdcall SetupKitCountDir(MSIHANDLE hInstall)
{
    wchar_t buffer[2048];
    LogLine line;
    Action action;
    wchar_t* file;
    int rc;

    file = BeginWith(&action, hInstall, "SetupKitCountDir", 0, L"SETUPKIT_COUNTDIR_FILE");
    if (file == NULL)
        return ERROR_INSTALL_FAILURE;
    rc = CountDirW(file);
    LogBegin(&action, &line, buffer, (int)(sizeof buffer / sizeof buffer[0]), "CountDirW(");
    LogQuoted(&line, file);
    Finish(&action, &line, L"SETUPKIT_COUNTDIR_RESULT", rc, NULL, NULL);
    free(file);
    End(&action);
    return ERROR_SUCCESS;
}

extern "C" UINT __stdcall SetupKitIsHttpRunning(MSIHANDLE hInstall)
{
    wchar_t buffer[2048];
    LogLine line;
    Action action;
    wchar_t* host;
    wchar_t* port;
    unsigned short usPort = 0;
    UINT r = ERROR_INSTALL_FAILURE;
    int rc;

    host = BeginWith(&action, hInstall, "SetupKitIsHttpRunning", 0, L"SETUPKIT_ISHTTPRUNNING_HOST");
    if (host == NULL)
        return ERROR_INSTALL_FAILURE;
    port = Require(&action, L"SETUPKIT_ISHTTPRUNNING_PORT");
    if (port != NULL && !ReadPort(port, &usPort)) {
        Refuse(&action, L"SETUPKIT_ISHTTPRUNNING_PORT", "is not a port number (0 to 65535)");
    } else if (port != NULL) {
        rc = IsHttpRunningW(host, usPort);
        LogBegin(&action, &line, buffer, (int)(sizeof buffer / sizeof buffer[0]), "IsHttpRunningW(");
        LogQuoted(&line, host);
        LogAscii(&line, ", ");
        LogNumber(&line, usPort);
        Finish(&action, &line, L"SETUPKIT_ISHTTPRUNNING_RESULT", rc, NULL, NULL);
        r = ERROR_SUCCESS;
    }
    free(port);
    free(host);
    End(&action);
    return r;
}

extern "C" UINT __stdcall SetupKitGetHostName(MSIHANDLE hInstall)
{
    wchar_t buffer[2048];
    wchar_t name[256];
    LogLine line;
    Action action;
    int rc;

    if (!Begin(&action, hInstall, "SetupKitGetHostName", 0))
        return ERROR_INSTALL_FAILURE;
    rc = sk_gethostnameW(name, 256);
    // The buffer is undefined after a failure.
    if (rc != 0)
        name[0] = 0;
    name[255] = 0;
    LogBegin(&action, &line, buffer, (int)(sizeof buffer / sizeof buffer[0]), "sk_gethostnameW(");
    Finish(&action, &line, L"SETUPKIT_GETHOSTNAME_RESULT", rc, L"SETUPKIT_GETHOSTNAME_TEXT", name);
    End(&action);
    return ERROR_SUCCESS;
}

extern "C" UINT __stdcall SetupKitGetServerDependents(MSIHANDLE hInstall)
{
    wchar_t buffer[2048];
    wchar_t text[1024];
    LogLine line;
    Action action;
    wchar_t* service;
    int rc;

    service = BeginWith(&action, hInstall, "SetupKitGetServerDependents", 0, L"SETUPKIT_GETSERVERDEPENDENTS_SERVICE");
    if (service == NULL)
        return ERROR_INSTALL_FAILURE;
    // The form that gives -1 with the message when the service manager cannot be opened: the
    // export would end the installer, which could then not roll back.
    rc = ServerDependentsInHostW(service, text, 1024);
    text[1023] = 0;
    LogBegin(&action, &line, buffer, (int)(sizeof buffer / sizeof buffer[0]), "sk_getServerDependentsW(");
    LogQuoted(&line, service);
    Finish(&action, &line, L"SETUPKIT_GETSERVERDEPENDENTS_RESULT", rc, L"SETUPKIT_GETSERVERDEPENDENTS_TEXT",
           text);
    free(service);
    End(&action);
    return ERROR_SUCCESS;
}

// ---- MergeFiles, with the old bytes kept for its rollback ------------------------------------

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

extern "C" UINT __stdcall SetupKitMergeFiles(MSIHANDLE hInstall)
{
    wchar_t buffer[2048];
    wchar_t kept[MAX_PATH + 40];
    wchar_t part[MAX_PATH + 40];
    LogLine line;
    Action action;
    wchar_t* file;
    wchar_t* strings = NULL;
    int cchStrings = 0;
    strAryW* nodes = NULL;
    lstHeadW head;
    int cStrings;
    int bKept = 0;
    UINT r = ERROR_INSTALL_FAILURE;
    int rc;

    file = BeginWith(&action, hInstall, "SetupKitMergeFiles", 0, L"SETUPKIT_MERGEFILES_FILE");
    if (file == NULL)
        return ERROR_INSTALL_FAILURE;
    if (RawInput(&action, L"SETUPKIT_MERGEFILES_STRINGS", &strings, &cchStrings) < 0)
        goto done;
    cStrings = CountStrings(strings, cchStrings);
    if (cStrings > 0) {
        nodes = (strAryW*)malloc((size_t)cStrings * sizeof(strAryW));
        if (nodes == NULL) {
            Refuse(&action, L"SETUPKIT_MERGEFILES_STRINGS", "cannot be taken apart (no memory)");
            goto done;
        }
        if (!BuildList(strings, cchStrings, nodes, cStrings)) {
            Refuse(&action, L"SETUPKIT_MERGEFILES_STRINGS", "holds a string that ends in the escape character ^");
            goto done;
        }
    }
    head.count = cStrings;
    head.integer2 = 0;
    head.strListPtr = nodes;
    head.pLast = NULL;
    r = ERROR_SUCCESS;
    // Deferred, the old bytes are kept first for the rollback; when they cannot be, the file
    // is left as it is (-6, as for a write that fails).
    rc = 0;
    if (action.deferred) {
        if (!KeptNames(file, kept, part, MAX_PATH + 40))
            rc = -6;
        else
            bKept = KeepOldBytes(file, kept, part);
        if (bKept < 0)
            rc = -6;
    }
    if (rc == 0)
        rc = mergefilesW(&head, file);
    if (!action.deferred)
        SetNumber(&action, L"SETUPKIT_MERGEFILES_RESULT", rc);
    LogBegin(&action, &line, buffer, (int)(sizeof buffer / sizeof buffer[0]), "mergefilesW(");
    LogQuoted(&line, file);
    LogAscii(&line, ", ");
    LogNumber(&line, cStrings);
    LogAscii(&line, cStrings == 1 ? " string) = " : " strings) = ");
    LogNumber(&line, rc);
    if (bKept > 0) {
        LogAscii(&line, ", old bytes kept in ");
        LogQuoted(&line, kept);
    } else if (action.deferred) {
        LogAscii(&line, rc == -6 ? ", old bytes cannot be kept: file left as it was" : ", nothing kept");
    }
    WriteLog(hInstall, &line);
done:
    free(nodes);
    free(strings);
    free(file);
    End(&action);
    return r;
}

// The rollback and commit actions of MergeFiles: CustomActionData names the same
// SETUPKIT_MERGEFILES_FILE as the merge's. bPutBack 1 writes the kept bytes back (rollback),
// 0 removes them (commit).
static UINT EndMerge(MSIHANDLE hInstall, const char* name, int bPutBack)
{
    wchar_t buffer[2048];
    wchar_t kept[MAX_PATH + 40];
    wchar_t part[MAX_PATH + 40];
    LogLine line;
    Action action;
    wchar_t* file;
    int rc = 0;

    file = BeginWith(&action, hInstall, name, 1, L"SETUPKIT_MERGEFILES_FILE");
    if (file == NULL)
        return ERROR_INSTALL_FAILURE;
    LogBegin(&action, &line, buffer, (int)(sizeof buffer / sizeof buffer[0]), "");
    LogQuoted(&line, file);
    if (!KeptNames(file, kept, part, MAX_PATH + 40)) {
        LogAscii(&line, ": the temporary folder's name is too long");
    } else {
        // A copy that was being written when the merge was stopped is of no use.
        DeleteFileW(part);
        if (bPutBack)
            rc = PutBackOldBytes(file, kept);
        else
            rc = DeleteFileW(kept) ? 1 : 0;
        if (rc > 0)
            LogAscii(&line, bPutBack ? " put back from " : ": removed ");
        else if (rc == 0)
            LogAscii(&line, ": nothing kept in ");
        else
            LogAscii(&line, " cannot be written: its old bytes stay in ");
        LogQuoted(&line, kept);
    }
    WriteLog(hInstall, &line);
    free(file);
    End(&action);
    return ERROR_SUCCESS;
}

extern "C" UINT __stdcall SetupKitMergeFilesRollback(MSIHANDLE hInstall)
{
    return EndMerge(hInstall, "SetupKitMergeFilesRollback", 1);
}

extern "C" UINT __stdcall SetupKitMergeFilesCommit(MSIHANDLE hInstall)
{
    return EndMerge(hInstall, "SetupKitMergeFilesCommit", 0);
}
