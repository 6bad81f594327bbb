// The MergeFiles family: SetupKitMergeFiles calls mergefilesW with the strings of its list
// (host.h for its inputs). Deferred, it first keeps the file's old bytes in the
// installation's own folder (keptcopy.h), named by the token that the immediate
// SetupKitMergeFilesToken made; SetupKitMergeFilesRollback writes them back into the file and
// removes them, SetupKitMergeFilesCommit removes them. All three name the same
// SETUPKIT_MERGEFILES_FILE and SETUPKIT_MERGEFILES_TOKEN in their CustomActionData.
#include "host.h"
#include "setupkit.h"
#include "keptcopy.h"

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
// rollback and its commit; NULL (logged) when it is missing or not a token.
static wchar_t* RequireToken(Action* action)
{
    wchar_t* token;

    token = Require(action, L"SETUPKIT_MERGEFILES_TOKEN");
    if (token != NULL && !IsToken(token)) {
        Refuse(action, L"SETUPKIT_MERGEFILES_TOKEN", "is not a token that SetupKitMergeFilesToken made");
        return NULL;
    }
    return token;
}

// The installation's token for the kept copies of its merges, into SETUPKIT_MERGEFILES_TOKEN:
// immediately only, before the property-setting actions that hand it on.
static int TokenAction(Action* action)
{
    wchar_t token[TOKEN_CHARS + 1];

    if (action->inScript)
        return Refuse(action, NULL, "must run immediately: from the script it cannot set SETUPKIT_MERGEFILES_TOKEN");
    if (!KeptMakeToken(token))
        return Refuse(action, NULL, "cannot make a token: the system gives no random bytes");
    MsiSetPropertyW(action->hInstall, L"SETUPKIT_MERGEFILES_TOKEN", token);
    LogBegin(action, "SETUPKIT_MERGEFILES_TOKEN set for this installation's kept copies");
    return 1;
}

static int MergeFilesAction(Action* action)
{
    KeptFolder folder;
    KeptMerge merge;
    wchar_t* file;
    wchar_t* token = NULL;
    wchar_t* strings = NULL;
    int cchStrings = 0;
    strAryW* nodes = NULL;
    lstHeadW head;
    int cStrings;
    int bKept = 0;
    int bAfter = 1;
    const char* why = "";
    const char* whyAfter = "";
    int rc;

    file = Require(action, L"SETUPKIT_MERGEFILES_FILE");
    if (file == NULL)
        return 0;
    if (action->inScript && (token = RequireToken(action)) == NULL)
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
    // later, its merge would have nothing kept to roll back to. After the merge, the old bytes
    // are kept again with the text it wrote, by which the rollback tells the file as it left it.
    rc = 0;
    merge.kept[0] = 0;
    if (action->inScript) {
        bKept = KeptOpen(&folder, token, 1, &why);
        if (bKept > 0) {
            bKept = KeptBefore(&folder, token, file, &merge, &why);
            if (bKept > 0)
                rc = mergefilesW(&head, file);
            if (bKept == KEPT_NOW) {
                if (rc == 0)
                    bAfter = KeptAfter(&folder, file, &merge, &whyAfter);
                KeptForget(&merge);
            }
            KeptClose(&folder, 0);
        }
        rc = bKept < 0 ? -6 : bKept == 0 ? -1 : rc;
    } else {
        rc = mergefilesW(&head, file);
    }
    SetNumber(action, L"SETUPKIT_MERGEFILES_RESULT", rc);
    LogBegin(action, "mergefilesW(");
    LogQuoted(&action->line, file);
    LogAscii(&action->line, ", ");
    LogNumber(&action->line, cStrings);
    LogAscii(&action->line, cStrings == 1 ? " string) = " : " strings) = ");
    LogNumber(&action->line, rc);
    if (bKept == KEPT_NOW) {
        LogAscii(&action->line, ", old bytes kept in ");
        LogQuoted(&action->line, rc == 0 && bAfter > 0 ? merge.undo : merge.kept);
        if (bAfter < 0) {
            LogAscii(&action->line, ", but not with the merged text (");
            LogAscii(&action->line, whyAfter);
            LogAscii(&action->line, "): a rollback cannot tell the file as this merge left it");
        }
    } else if (bKept == KEPT_NONE) {
        LogAscii(&action->line, ", nothing kept: the merge leaves a file of 2 GiB or more");
    } else if (bKept < 0) {
        LogAscii(&action->line, ", old bytes cannot be kept (");
        LogAscii(&action->line, why);
        LogAscii(&action->line, "): file left as it was");
    } else if (action->inScript) {
        LogAscii(&action->line, ", nothing kept: the file cannot be opened, and is not merged");
    }
    return 1;
}

// The rollback and commit of MergeFiles: bPutBack 1 writes the kept bytes back (rollback), 0
// removes them (commit); either way the installation's folder goes once it is empty.
static int EndMerge(Action* action, int bPutBack)
{
    wchar_t kept[MAX_PATH + 1];
    KeptFolder folder;
    wchar_t* file;
    wchar_t* token;
    const char* why = "";
    int rc;

    file = Require(action, L"SETUPKIT_MERGEFILES_FILE");
    if (file == NULL)
        return 0;
    token = RequireToken(action);
    if (token == NULL)
        return 0;
    kept[0] = 0;
    LogBegin(action, "");
    LogQuoted(&action->line, file);
    rc = KeptOpen(&folder, token, 0, &why);
    if (rc == 0) {
        LogAscii(&action->line, ": nothing kept, this installation has no folder of copies");
        return 1;
    }
    if (rc < 0) {
        LogAscii(&action->line, bPutBack ? ": not put back, the folder " : ": not removed, the folder ");
        LogQuoted(&action->line, folder.name);
        LogAscii(&action->line, " is refused: ");
        LogAscii(&action->line, why);
        return 1;
    }
    rc = bPutBack ? KeptPutBack(&folder, token, file, kept, MAX_PATH + 1, &why) : KeptDrop(&folder, token, file, &why);
    KeptClose(&folder, 1);
    if (bPutBack && rc == 1) {
        LogAscii(&action->line, " put back from ");
        LogQuoted(&action->line, kept);
    } else if (bPutBack && rc == 2) {
        LogAscii(&action->line, ": holds its old bytes already, the copies of its merge removed from ");
        LogQuoted(&action->line, kept);
    } else if (!bPutBack && rc > 0) {
        LogAscii(&action->line, ": ");
        LogNumber(&action->line, rc);
        LogAscii(&action->line, rc == 1 ? " copy removed from " : " copies removed from ");
        LogQuoted(&action->line, folder.name);
    } else if (rc == 0) {
        LogAscii(&action->line, ": nothing kept for it in ");
        LogQuoted(&action->line, folder.name);
    } else {
        LogAscii(&action->line, bPutBack ? ": not put back, " : ": not removed, ");
        LogAscii(&action->line, why);
        if (kept[0] != 0) {
            LogAscii(&action->line, ": ");
            LogQuoted(&action->line, kept);
        }
    }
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

extern "C" UINT __stdcall SetupKitMergeFilesToken(MSIHANDLE hInstall)
{
    return RunAction(hInstall, "SetupKitMergeFilesToken", kRunsAsScheduled, TokenAction);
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
