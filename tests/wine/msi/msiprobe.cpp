// msiprobe.dll, a custom action of the tests' packages: SkProbeCopy, run deferred, copies the
// file named before "|" in its CustomActionData to the file named after it, so that a test
// sees what a file held at that point of the installation. Nothing when the first is missing.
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
