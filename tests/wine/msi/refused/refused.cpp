// The stand-in of the test build's platform (platform.h beside this file).
#include <windows.h>

SC_HANDLE WINAPI RefusedOpenSCManagerW(LPCWSTR, LPCWSTR, DWORD)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return NULL;
}
