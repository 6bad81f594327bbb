// The platform of the test builds (of setupkitca.dll and of the NSIS plug-in) in which the
// system refuses what a setup may meet refused: the service manager refuses every open, as it
// does an account that may not have all access rights, and the temporary folder cannot be
// written, since it does not exist. The product's platform, with OpenSCManagerA,
// OpenSCManagerW and GetTempPathW bound to stand-ins.
#pragma once

#include_next "platform.h"

SC_HANDLE WINAPI RefusedOpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess);
SC_HANDLE WINAPI RefusedOpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess);
DWORD WINAPI MissingTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);
#define OpenSCManagerA RefusedOpenSCManagerA
#define OpenSCManagerW RefusedOpenSCManagerW
#define GetTempPathW MissingTempPathW
