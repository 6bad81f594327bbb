// The stand-ins of the test builds (of setupkitca.dll and of the NSIS plug-in) in which the
// system refuses what a setup may meet refused: the service manager refuses every open, as it
// does an account that may not have all access rights, and the temporary folder cannot be
// written, since it does not exist.
//
// The test builds are linked from the product's own objects: this file defines the import
// slots through which those objects call OpenSCManagerA, OpenSCManagerW and GetTempPathW
// (the __imp_ pointers that the system headers' dllimport declarations read), so the linker
// binds the calls to the stand-ins here and takes no import of those three from the system.
#include <windows.h>
#include <string.h>

static SC_HANDLE WINAPI RefusedOpenSCManagerA(LPCSTR, LPCSTR, DWORD)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return NULL;
}

static SC_HANDLE WINAPI RefusedOpenSCManagerW(LPCWSTR, LPCWSTR, DWORD)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return NULL;
}

// A temporary folder that is not there.
static DWORD WINAPI MissingTempPathW(DWORD nBufferLength, LPWSTR lpBuffer)
{
    const wchar_t* folder = L"C:\\setupkit-no-such-folder\\";
    DWORD cch = (DWORD)wcslen(folder);

    if (nBufferLength <= cch)
        return cch + 1;
    memcpy(lpBuffer, folder, (cch + 1) * sizeof(wchar_t));
    return cch;
}

// The import slot's symbol of a stdcall system call taking ARGS bytes of arguments: plain on
// x86-64, decorated on x86.
#ifdef _WIN64
#define IMPORT_SLOT(name, args) "__imp_" #name
#else
#define IMPORT_SLOT(name, args) "__imp__" #name "@" #args
#endif

extern "C" {
extern void* const refusedOpenA __asm__(IMPORT_SLOT(OpenSCManagerA, 12));
extern void* const refusedOpenW __asm__(IMPORT_SLOT(OpenSCManagerW, 12));
extern void* const missingTempPath __asm__(IMPORT_SLOT(GetTempPathW, 8));
void* const refusedOpenA = (void*)RefusedOpenSCManagerA;
void* const refusedOpenW = (void*)RefusedOpenSCManagerW;
void* const missingTempPath = (void*)MissingTempPathW;
}
