// The platform of a test build of setupkitca.dll in which the service manager refuses every
// open (as it does an account that may not have all access rights): the product's platform,
// with OpenSCManagerW bound to a stand-in that fails with ERROR_ACCESS_DENIED.
#pragma once

#include_next "platform.h"

SC_HANDLE WINAPI RefusedOpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess);
#define OpenSCManagerW RefusedOpenSCManagerW
