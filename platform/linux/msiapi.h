// The Windows Installer calls of the custom actions on Linux, carried out by installer.cpp on
// a simulated installer that tests set up and read (sim_installer.h): its properties, how the
// action runs, and the messages it is sent. Included after platform.h.
#pragma once

#include "platform.h"

namespace skplat {

typedef unsigned long MSIHANDLE;

#define ERROR_INSTALL_FAILURE 1603L
#define ERROR_FUNCTION_FAILED 1627L

// The run modes that MsiGetMode answers.
enum MSIRUNMODE {
    MSIRUNMODE_SCHEDULED = 16,   // the action runs from the installation script (deferred)
    MSIRUNMODE_ROLLBACK = 17,
    MSIRUNMODE_COMMIT = 18,
};

// The kinds of message that MsiProcessMessage takes; the log keeps the informational ones.
enum INSTALLMESSAGE {
    INSTALLMESSAGE_INFO = 0x04000000,
};

// A property's value into szValueBuf of *pcchValueBuf characters. *pcchValueBuf becomes the
// value's length (without the NUL); ERROR_MORE_DATA when the value and its NUL do not fit (as
// much as fits written, NUL-terminated). An unset property is the empty text. From the
// installation script only CustomActionData can be read: every other property is empty there.
// Injected failures give ERROR_INVALID_HANDLE.
UINT MsiGetPropertyW(MSIHANDLE hInstall, LPCWSTR szName, LPWSTR szValueBuf, LPDWORD pcchValueBuf);
// Sets a property (NULL or the empty text removes it). From the script the installer takes no
// property: ERROR_FUNCTION_FAILED, nothing set.
UINT MsiSetPropertyW(MSIHANDLE hInstall, LPCWSTR szName, LPCWSTR szValue);
// Whether the action runs in that mode; FALSE too on a failure.
BOOL MsiGetMode(MSIHANDLE hInstall, MSIRUNMODE eRunMode);

// A record of cParams fields and field 0, its template: a handle (counted among the handles
// open) or 0.
MSIHANDLE MsiCreateRecord(UINT cParams);
UINT MsiRecordSetStringW(MSIHANDLE hRecord, UINT iField, LPCWSTR szValue);
// An informational message goes to the log as one line: field 0 formatted as the installer
// does ("[\x]" is x, "[N]" field N, "[NAME]" the property). The result, 0 here; -1 on a failure.
int MsiProcessMessage(MSIHANDLE hInstall, INSTALLMESSAGE eMessageType, MSIHANDLE hRecord);
// Closes a record; an injected failure still closes it.
UINT MsiCloseHandle(MSIHANDLE hAny);

} // namespace skplat

#ifndef SKPLAT_IMPLEMENTATION
using namespace skplat;
#endif
