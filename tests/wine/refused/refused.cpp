// The stand-ins of the test builds' platform (platform.h beside this file).
#include <windows.h>

SC_HANDLE WINAPI RefusedOpenSCManagerA(LPCSTR, LPCSTR, DWORD)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return NULL;
}

SC_HANDLE WINAPI RefusedOpenSCManagerW(LPCWSTR, LPCWSTR, DWORD)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return NULL;
}
