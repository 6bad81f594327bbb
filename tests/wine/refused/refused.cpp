// The stand-ins of the test builds' platform (platform.h beside this file).
#include <windows.h>
#include <string.h>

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

// A temporary folder that is not there.
DWORD WINAPI MissingTempPathW(DWORD nBufferLength, LPWSTR lpBuffer)
{
    const wchar_t* folder = L"C:\\setupkit-no-such-folder\\";
    DWORD cch = (DWORD)wcslen(folder);

    if (nBufferLength <= cch)
        return cch + 1;
    memcpy(lpBuffer, folder, (cch + 1) * sizeof(wchar_t));
    return cch;
}
