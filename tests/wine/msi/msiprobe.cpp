// msiprobe.dll, custom actions of the tests' packages, run deferred:
// - SkProbeCopy copies the file named before "|" in its CustomActionData to the file named
//   after it, so that a test sees what a file held at that point of the installation.
//   Nothing when the first is missing.
// - SkProbeHold, with "READY|GO|TOKEN": writes the name of the installation's folder of kept
//   copies (the temporary folder, "setupkit-" and the token) to READY in the ANSI code page
//   (written beside it first, then renamed, so that READY is never seen empty), then waits (up to two minutes) until a file GO is there, so that the test can put things
//   in that place from outside while the installation waits.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <wchar.h>

extern "C" UINT __stdcall SkProbeCopy(MSIHANDLE hInstall)
{
    wchar_t data[2048];
    DWORD cch = 2048;
    wchar_t* bar;

    if (MsiGetPropertyW(hInstall, L"CustomActionData", data, &cch) != ERROR_SUCCESS)
        return ERROR_INSTALL_FAILURE;
    bar = wcschr(data, L'|');
    if (bar == NULL)
        return ERROR_INSTALL_FAILURE;
    *bar = 0;
    CopyFileW(data, bar + 1, FALSE);
    return ERROR_SUCCESS;
}

extern "C" UINT __stdcall SkProbeHold(MSIHANDLE hInstall)
{
    wchar_t data[2048];
    wchar_t part[2048];
    wchar_t folder[MAX_PATH + 64];
    char text[2 * MAX_PATH + 128];
    DWORD cch = 2048;
    wchar_t* go;
    wchar_t* token;
    HANDLE hReady;
    DWORD cb;
    BOOL ok;
    int i;

    if (MsiGetPropertyW(hInstall, L"CustomActionData", data, &cch) != ERROR_SUCCESS)
        return ERROR_INSTALL_FAILURE;
    go = wcschr(data, L'|');
    token = go != NULL ? wcschr(go + 1, L'|') : NULL;
    if (token == NULL)
        return ERROR_INSTALL_FAILURE;
    *go++ = 0;
    *token++ = 0;
    cch = GetTempPathW(MAX_PATH, folder);
    if (cch == 0 || cch >= MAX_PATH)
        return ERROR_INSTALL_FAILURE;
    wcscat(folder, L"setupkit-");
    wcsncat(folder, token, 40);
    cb = (DWORD)WideCharToMultiByte(CP_ACP, 0, folder, -1, text, sizeof text, NULL, NULL);
    if (cb == 0)
        return ERROR_INSTALL_FAILURE;
    if (wcslen(data) + 6 > 2048)
        return ERROR_INSTALL_FAILURE;
    wcscpy(part, data);
    wcscat(part, L".part");
    hReady = CreateFileW(part, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hReady == INVALID_HANDLE_VALUE)
        return ERROR_INSTALL_FAILURE;
    ok = WriteFile(hReady, text, cb - 1, &cb, NULL);
    CloseHandle(hReady);
    if (!ok || !MoveFileExW(part, data, MOVEFILE_REPLACE_EXISTING))
        return ERROR_INSTALL_FAILURE;
    for (i = 0; i < 1200 && GetFileAttributesW(go) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(100);
    return ERROR_SUCCESS;
}
