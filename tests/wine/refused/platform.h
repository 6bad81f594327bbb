// The platform of the test builds (of setupkitca.dll and of the NSIS plug-in) in which the
// service manager refuses every open, as it does an account that may not have all access
// rights: the product's platform, with OpenSCManagerA and OpenSCManagerW bound to stand-ins
// that fail with ERROR_ACCESS_DENIED.
#pragma once

#include_next "platform.h"

SC_HANDLE WINAPI RefusedOpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess);
SC_HANDLE WINAPI RefusedOpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess);
#define OpenSCManagerA RefusedOpenSCManagerA
#define OpenSCManagerW RefusedOpenSCManagerW
