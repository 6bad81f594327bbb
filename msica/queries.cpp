// The query actions: CountDir, IsHttpRunning, GetHostName and GetServerDependents, each the
// library's export with its inputs from the installer and its result back (host.h).
#include "host.h"
#include "setupkit.h"
#include "servdep.h"

static int CountDirAction(Action* action)
{
    wchar_t* file;
    int rc;

    file = Require(action, L"SETUPKIT_COUNTDIR_FILE");
    if (file == NULL)
        return 0;
    rc = CountDirW(file);
    LogBegin(action, "CountDirW(");
    LogQuoted(&action->line, file);
    Finish(action, L"SETUPKIT_COUNTDIR_RESULT", rc, NULL, NULL);
    return 1;
}

static int IsHttpRunningAction(Action* action)
{
    wchar_t* host;
    wchar_t* port;
    unsigned short usPort = 0;
    int rc;

    host = Require(action, L"SETUPKIT_ISHTTPRUNNING_HOST");
    if (host == NULL)
        return 0;
    port = Require(action, L"SETUPKIT_ISHTTPRUNNING_PORT");
    if (port == NULL)
        return 0;
    if (!ReadPort(port, &usPort))
        return Refuse(action, L"SETUPKIT_ISHTTPRUNNING_PORT", "is not a port number (0 to 65535)");
    rc = IsHttpRunningW(host, usPort);
    LogBegin(action, "IsHttpRunningW(");
    LogQuoted(&action->line, host);
    LogAscii(&action->line, ", ");
    LogNumber(&action->line, usPort);
    Finish(action, L"SETUPKIT_ISHTTPRUNNING_RESULT", rc, NULL, NULL);
    return 1;
}

static int GetHostNameAction(Action* action)
{
    wchar_t name[256];
    int rc;

    rc = sk_gethostnameW(name, 256);
    // The buffer is undefined after a failure.
    if (rc != 0)
        name[0] = 0;
    name[255] = 0;
    LogBegin(action, "sk_gethostnameW(");
    Finish(action, L"SETUPKIT_GETHOSTNAME_RESULT", rc, L"SETUPKIT_GETHOSTNAME_TEXT", name);
    return 1;
}

static int GetServerDependentsAction(Action* action)
{
    wchar_t text[1024];
    wchar_t* service;
    int rc;

    service = Require(action, L"SETUPKIT_GETSERVERDEPENDENTS_SERVICE");
    if (service == NULL)
        return 0;
    // The form that gives -1 with the message when the service manager cannot be opened: the
    // export would end the installer, which could then not roll back.
    rc = ServerDependentsInHostW(service, text, 1024);
    text[1023] = 0;
    LogBegin(action, "sk_getServerDependentsW(");
    LogQuoted(&action->line, service);
    Finish(action, L"SETUPKIT_GETSERVERDEPENDENTS_RESULT", rc, L"SETUPKIT_GETSERVERDEPENDENTS_TEXT", text);
    return 1;
}

extern "C" UINT __stdcall SetupKitCountDir(MSIHANDLE hInstall)
{
    return RunAction(hInstall, "SetupKitCountDir", kRunsAsScheduled, CountDirAction);
}

extern "C" UINT __stdcall SetupKitIsHttpRunning(MSIHANDLE hInstall)
{
    return RunAction(hInstall, "SetupKitIsHttpRunning", kRunsAsScheduled, IsHttpRunningAction);
}

extern "C" UINT __stdcall SetupKitGetHostName(MSIHANDLE hInstall)
{
    return RunAction(hInstall, "SetupKitGetHostName", kRunsAsScheduled, GetHostNameAction);
}

extern "C" UINT __stdcall SetupKitGetServerDependents(MSIHANDLE hInstall)
{
    return RunAction(hInstall, "SetupKitGetServerDependents", kRunsAsScheduled, GetServerDependentsAction);
}
