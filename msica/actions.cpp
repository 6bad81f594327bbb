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
// A deferred MergeFiles first keeps the file's old bytes in the installation's own folder
// (keptcopy.h), named by the token that the immediate SetupKitMergeFilesToken made;
// SetupKitMergeFilesRollback writes them back into the file and removes them,
// SetupKitMergeFilesCommit removes them.
#include "platform.h"
#include <msi.h>
#include <msiquery.h>
#include "setupkit.h"
#include "servdep.h"
#include "catext.h"
#include "keptcopy.h"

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

// The installation's token (catext.h), required in the CustomActionData of the merge, its
// rollback and its commit: malloc'd; NULL (logged) when it is missing or not a token.
static wchar_t* RequireToken(const Action* action)
{
    wchar_t* token;

    token = Require(action, L"SETUPKIT_MERGEFILES_TOKEN");
    if (token != NULL && !IsToken(token)) {
        Refuse(action, L"SETUPKIT_MERGEFILES_TOKEN", "is not a token that SetupKitMergeFilesToken made");
        free(token);
        token = NULL;
    }
    return token;
}

// Makes the installation's token for the kept copies of its merges: an immediate action,
// scheduled before the property-setting actions that hand SETUPKIT_MERGEFILES_TOKEN on.
extern "C" UINT __stdcall SetupKitMergeFilesToken(MSIHANDLE hInstall)
{
    wchar_t buffer[256];
    wchar_t token[TOKEN_CHARS + 1];
    LogLine line;
    Action action;
    UINT r = ERROR_INSTALL_FAILURE;

    if (!Begin(&action, hInstall, "SetupKitMergeFilesToken", 0))
        return ERROR_INSTALL_FAILURE;
    if (action.deferred) {
        Refuse(&action, NULL, "must run immediately: a deferred action cannot set SETUPKIT_MERGEFILES_TOKEN");
    } else if (!KeptMakeToken(token)) {
        Refuse(&action, NULL, "cannot make a token: the system gives no random bytes");
    } else {
        SetText(&action, L"SETUPKIT_MERGEFILES_TOKEN", token);
        LogBegin(&action, &line, buffer, (int)(sizeof buffer / sizeof buffer[0]),
                 "SETUPKIT_MERGEFILES_TOKEN set for this installation's kept copies");
        WriteLog(hInstall, &line);
        r = ERROR_SUCCESS;
    }
    End(&action);
    return r;
}

extern "C" UINT __stdcall SetupKitMergeFiles(MSIHANDLE hInstall)
{
    wchar_t buffer[2048];
    wchar_t kept[MAX_PATH + 1];
    KeptFolder folder;
    LogLine line;
    Action action;
    wchar_t* file;
    wchar_t* token = NULL;
    wchar_t* strings = NULL;
    int cchStrings = 0;
    strAryW* nodes = NULL;
    lstHeadW head;
    int cStrings;
    int bKept = 0;
    const char* why = "";
    UINT r = ERROR_INSTALL_FAILURE;
    int rc;

    file = BeginWith(&action, hInstall, "SetupKitMergeFiles", 0, L"SETUPKIT_MERGEFILES_FILE");
    if (file == NULL)
        return ERROR_INSTALL_FAILURE;
    if (action.deferred && (token = RequireToken(&action)) == NULL)
        goto done;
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
    kept[0] = 0;
    folder.hFolder = INVALID_HANDLE_VALUE;
    if (action.deferred) {
        bKept = KeptOpen(&folder, token, 1, &why) < 0 ? -1 : KeptKeep(&folder, file, kept, MAX_PATH + 1, &why);
        if (bKept < 0)
            rc = -6;
    }
    if (rc == 0)
        rc = mergefilesW(&head, file);
    KeptClose(&folder, 0);
    if (!action.deferred)
        SetNumber(&action, L"SETUPKIT_MERGEFILES_RESULT", rc);
    LogBegin(&action, &line, buffer, (int)(sizeof buffer / sizeof buffer[0]), "mergefilesW(");
    LogQuoted(&line, file);
    LogAscii(&line, ", ");
    LogNumber(&line, cStrings);
    LogAscii(&line, cStrings == 1 ? " string) = " : " strings) = ");
    LogNumber(&line, rc);
    if (bKept == 1) {
        LogAscii(&line, ", old bytes kept in ");
        LogQuoted(&line, kept);
    } else if (bKept == 2) {
        LogAscii(&line, ", this installation's first copy stays in ");
        LogQuoted(&line, kept);
    } else if (bKept < 0) {
        LogAscii(&line, ", old bytes cannot be kept (");
        LogAscii(&line, why);
        LogAscii(&line, "): file left as it was");
    } else if (action.deferred) {
        LogAscii(&line, ", nothing kept");
    }
    WriteLog(hInstall, &line);
done:
    free(nodes);
    free(strings);
    free(token);
    free(file);
    End(&action);
    return r;
}

// The rollback and commit actions of MergeFiles: CustomActionData names the same
// SETUPKIT_MERGEFILES_FILE and SETUPKIT_MERGEFILES_TOKEN as the merge's. bPutBack 1 writes
// the kept bytes back (rollback), 0 removes them (commit); either way the installation's
// folder goes once it is empty.
static UINT EndMerge(MSIHANDLE hInstall, const char* name, int bPutBack)
{
    wchar_t buffer[2048];
    wchar_t kept[MAX_PATH + 1];
    KeptFolder folder;
    LogLine line;
    Action action;
    wchar_t* file;
    wchar_t* token;
    const char* why = "";
    int rc;

    file = BeginWith(&action, hInstall, name, 1, L"SETUPKIT_MERGEFILES_FILE");
    if (file == NULL)
        return ERROR_INSTALL_FAILURE;
    token = RequireToken(&action);
    if (token == NULL) {
        free(file);
        End(&action);
        return ERROR_INSTALL_FAILURE;
    }
    kept[0] = 0;
    LogBegin(&action, &line, buffer, (int)(sizeof buffer / sizeof buffer[0]), "");
    LogQuoted(&line, file);
    rc = KeptOpen(&folder, token, 0, &why);
    if (rc == 0) {
        LogAscii(&line, ": nothing kept, this installation has no folder of copies");
    } else if (rc < 0) {
        LogAscii(&line, bPutBack ? ": not put back, the folder " : ": not removed, the folder ");
        LogQuoted(&line, folder.name);
        LogAscii(&line, " is refused: ");
        LogAscii(&line, why);
    } else {
        rc = bPutBack ? KeptPutBack(&folder, file, kept, MAX_PATH + 1, &why)
                      : KeptDrop(&folder, file, kept, MAX_PATH + 1, &why);
        KeptClose(&folder, 1);
        if (rc > 0) {
            LogAscii(&line, bPutBack ? " put back from " : ": removed ");
            LogQuoted(&line, kept);
        } else if (rc == 0) {
            LogAscii(&line, ": nothing kept for it in ");
            LogQuoted(&line, folder.name);
        } else {
            LogAscii(&line, bPutBack ? ": not put back, " : ": not removed, ");
            LogAscii(&line, why);
            if (kept[0] != 0) {
                LogAscii(&line, ": ");
                LogQuoted(&line, kept);
            }
        }
    }
    WriteLog(hInstall, &line);
    free(token);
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
