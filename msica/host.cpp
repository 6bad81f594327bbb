// The installer's side of the custom actions: see host.h.
#include "host.h"

// The text goes into field 0, the record's format string, which the installer expands when it logs
// it; that is why LogQuoted escapes brackets. A failure here is dropped and does not change the
// action's result.
static void WriteLog(const Action* action)
{
    MSIHANDLE hRecord;

    hRecord = MsiCreateRecord(0);
    if (hRecord == 0)
        return;
    // A record without its text would put an empty line into the log.
    if (MsiRecordSetStringW(hRecord, 0, action->line.text) == ERROR_SUCCESS)
        MsiProcessMessage(action->hInstall, INSTALLMESSAGE_INFO, hRecord);
    MsiCloseHandle(hRecord);
}

// Restarting the line discards what it held. The kind brings its own leading space, so name "X"
// run as a rollback gives "X (rollback): ".
void LogBegin(Action* action, const char* what)
{
    LogStart(&action->line, action->buffer, kActionLineMax);
    LogAscii(&action->line, action->name);
    LogAscii(&action->line, action->kind);
    LogAscii(&action->line, ": ");
    LogAscii(&action->line, what);
}

// Replaces a line the routine may have begun and writes it at once. The returned 0, passed on by
// the routine, keeps RunAction from writing a second line.
int Refuse(Action* action, const wchar_t* name, const char* what)
{
    LogBegin(action, "");
    if (name != NULL) {
        LogName(&action->line, name);
        LogAscii(&action->line, " ");
    }
    LogAscii(&action->line, what);
    WriteLog(action);
    return 0;
}

void* Take(Action* action, size_t cb)
{
    void* block;

    // Checked before malloc, so that no block exists without a slot to free it from.
    // CustomActionData uses one of the six slots in a script action, which leaves five.
    if (action->cOwned == kActionOwnedMax)
        return NULL;
    block = malloc(cb);
    if (block != NULL)
        action->owned[action->cOwned++] = block;
    return block;
}

// A property's text, the action's to keep, with its length; NULL when it cannot be read or no
// memory is to be had. An unset property reads as the empty text.
static wchar_t* GetText(Action* action, const wchar_t* name, int* pcch)
{
    wchar_t empty[1] = {0};
    wchar_t* text;
    DWORD cch = 0;
    UINT r;

    // A size of 0 asks for the length alone: for "abc" cch becomes 3, without the terminator.
    r = MsiGetPropertyW(action->hInstall, name, empty, &cch);
    if (r != ERROR_MORE_DATA && r != ERROR_SUCCESS)
        return NULL;
    text = (wchar_t*)Take(action, ((size_t)cch + 1) * sizeof(wchar_t));
    if (text == NULL)
        return NULL;
    // Going in, the size counts the terminator; coming out, it does not: 4 in, 3 back for "abc".
    cch += 1;
    r = MsiGetPropertyW(action->hInstall, name, text, &cch);
    if (r != ERROR_SUCCESS)
        return NULL;
    *pcch = (int)cch;
    return text;
}

int RawInput(Action* action, const wchar_t* name, wchar_t** pText, int* pcch)
{
    const wchar_t* value = NULL;
    int cchValue = 0;
    int found;

    *pText = NULL;
    if (!action->inScript) {
        *pText = GetText(action, name, pcch);
        if (*pText == NULL) {
            Refuse(action, name, "cannot be read");
            return -1;
        }
        if (*pcch == 0) {
            *pText = NULL;
            return 0;
        }
        return 1;
    }
    // value points into action->data and ends at a separator, not a NUL. It is copied below so
    // that Require can unescape it in place without altering the pairs that later inputs are read
    // from.
    found = FindPair(action->data, action->cchData, name, &value, &cchValue);
    if (found < 0) {
        Refuse(action, L"CustomActionData", "is not KEY=value pairs separated by ;");
        return -1;
    }
    if (found == 0 || cchValue == 0)
        return 0;
    *pText = (wchar_t*)Take(action, ((size_t)cchValue + 1) * sizeof(wchar_t));
    if (*pText == NULL) {
        Refuse(action, name, "cannot be read (no memory)");
        return -1;
    }
    memcpy(*pText, value, (size_t)cchValue * sizeof(wchar_t));
    (*pText)[cchValue] = 0;
    *pcch = cchValue;
    return 1;
}

wchar_t* Require(Action* action, const wchar_t* name)
{
    wchar_t* text;
    int cch = 0;
    int got;

    got = RawInput(action, name, &text, &cch);
    // Only 0 is logged here, since RawInput has already logged -1.
    if (got == 0)
        Refuse(action, name, action->inScript ? "is missing from CustomActionData" : "is missing");
    if (got <= 0)
        return NULL;
    if (Unescape(text, cch, text) < 0) {
        Refuse(action, name, "ends in the escape character ^");
        return NULL;
    }
    return text;
}

static void SetText(const Action* action, const wchar_t* name, const wchar_t* text)
{
    // A script action cannot set the session's properties, so its result reaches the log line
    // alone.
    if (!action->inScript)
        MsiSetPropertyW(action->hInstall, name, text);
}

void SetNumber(Action* action, const wchar_t* name, int value)
{
    // Room for the longest int, "-2147483648": 11 characters and the terminator.
    wchar_t buffer[16];
    LogLine number;

    LogStart(&number, buffer, 16);
    LogNumber(&number, value);
    SetText(action, name, buffer);
}

// Expects a line whose "(" is still open, and leaves writing it to RunAction.
void Finish(Action* action, const wchar_t* resultName, int rc, const wchar_t* textName, const wchar_t* text)
{
    SetNumber(action, resultName, rc);
    if (textName != NULL)
        SetText(action, textName, text);
    LogAscii(&action->line, ") = ");
    LogNumber(&action->line, rc);
    if (textName != NULL) {
        LogAscii(&action->line, " ");
        LogQuoted(&action->line, text);
    }
}

UINT RunAction(MSIHANDLE hInstall, const char* name, ActionKind kind, ActionRoutine routine)
{
    Action action;
    int ran = 0;

    action.hInstall = hInstall;
    action.name = name;
    // Rollback and commit are in the script by their kind; otherwise the installer's mode decides.
    action.inScript = kind != kRunsAsScheduled || MsiGetMode(hInstall, MSIRUNMODE_SCHEDULED) ? 1 : 0;
    action.kind = kind == kRollback ? " (rollback)"
                  : kind == kCommit ? " (commit)"
                  : action.inScript ? " (deferred)"
                                    : "";
    action.data = NULL;
    action.cchData = 0;
    action.cOwned = 0;
    LogStart(&action.line, action.buffer, kActionLineMax);
    if (action.inScript) {
        // Needs cOwned already at 0, because GetText stores its block through Take. Empty data is
        // still a non-NULL text, so the routine runs.
        action.data = GetText(&action, L"CustomActionData", &action.cchData);
        if (action.data == NULL)
            Refuse(&action, L"CustomActionData", "cannot be read");
    }
    if (!action.inScript || action.data != NULL) {
        ran = routine(&action);
        if (ran)
            WriteLog(&action);
    }
    while (action.cOwned > 0)
        free(action.owned[--action.cOwned]);
    return ran ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}
