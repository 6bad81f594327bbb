// sysedition: reports which Windows edition the machine runs, from the version record, and
// on old NT systems that cannot give the extended record, from the registry.
#include "platform.h"

static_assert(sizeof(OSVERSIONINFOEXA) == 156, "the extended version record is 156 bytes");
static_assert(sizeof(OSVERSIONINFOA) == 148, "the version record is 148 bytes");

// Writes the edition report to standard output. 1 once a version record was obtained,
// whether or not anything was written; 0 when both queries are refused (nothing written).
int ReportEdition(void)
{
    OSVERSIONINFOEXA osvi;
    BOOL bOsVersionInfoEx;

    memset(&osvi, 0, sizeof(OSVERSIONINFOEXA));
    osvi.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
    bOsVersionInfoEx = GetVersionExA((LPOSVERSIONINFOA)&osvi);
    if (!bOsVersionInfoEx) {
        // The older record only; the extended fields stay as the first query left them.
        osvi.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
        if (!GetVersionExA((LPOSVERSIONINFOA)&osvi))
            return 0;
    }

    if (osvi.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        // The second byte of the service-pack text tells the releases apart; the record
        // was zero-filled, so it is defined whatever the text's length.
        if (osvi.dwMajorVersion == 4 && osvi.dwMinorVersion == 0) {
            fputs("Microsoft Windows 95 ", stdout);
            if (osvi.szCSDVersion[1] == 'C' || osvi.szCSDVersion[1] == 'B')
                fputs("OSR2 ", stdout);
        }
        if (osvi.dwMajorVersion == 4 && osvi.dwMinorVersion == 10) {
            fputs("Microsoft Windows 98 ", stdout);
            if (osvi.szCSDVersion[1] == 'A')
                fputs("SE ", stdout);
        }
        if (osvi.dwMajorVersion == 4 && osvi.dwMinorVersion == 90)
            fputs("Microsoft Windows Millennium Edition ", stdout);
        return 1;
    }

    if (osvi.dwPlatformId != VER_PLATFORM_WIN32_NT)
        return 1;

    if (osvi.dwMajorVersion <= 4)
        fputs("Microsoft Windows NT", stdout);
    if (osvi.dwMajorVersion == 5 && osvi.dwMinorVersion == 0)
        fputs("Microsoft Windows 2000 ", stdout);

    if (bOsVersionInfoEx) {
        if (osvi.wProductType == VER_NT_WORKSTATION) {
            if (osvi.dwMajorVersion == 5 && osvi.dwMinorVersion == 1)
                fputs("Microsoft Windows XP ", stdout);
            if (osvi.wSuiteMask & VER_SUITE_PERSONAL)
                fputs("Home Edition ", stdout);
            else
                fputs("Professional ", stdout);
        } else if (osvi.wProductType == VER_NT_SERVER) {
            if (osvi.dwMajorVersion == 5 && osvi.dwMinorVersion == 1)
                fputs("Microsoft Windows .NET ", stdout);
            if (osvi.wSuiteMask & VER_SUITE_DATACENTER)
                fputs("DataCenter Server ", stdout);
            else if (osvi.wSuiteMask & VER_SUITE_ENTERPRISE) {
                if (osvi.dwMinorVersion == 0)
                    fputs("Advanced Server ", stdout);
                else
                    fputs("Enterprise Server ", stdout);
            } else if (osvi.wSuiteMask == VER_SUITE_BLADE)
                fputs("Web Server ", stdout);
            else
                fputs("Server ", stdout);
        }
    } else {
        // No extended record: the product type as the registry keeps it.
        HKEY hKey;
        char szProductType[80];
        DWORD dwBufLen = 80;
        BOOL bHaveText = FALSE;

        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ProductOptions", 0,
                          KEY_QUERY_VALUE, &hKey) == ERROR_SUCCESS) {
            memset(szProductType, 0, sizeof(szProductType));
            if (RegQueryValueExA(hKey, "ProductType", NULL, NULL, (LPBYTE)szProductType, &dwBufLen) ==
                ERROR_SUCCESS) {
                // The text ends at its first NUL or at the end of the data read, never past
                // the buffer: data that fill all 80 bytes without a NUL match no name.
                if (dwBufLen < sizeof(szProductType))
                    szProductType[dwBufLen] = '\0';
                bHaveText = memchr(szProductType, '\0', sizeof(szProductType)) != NULL;
            }
            RegCloseKey(hKey);
        }
        if (bHaveText) {
            if (lstrcmpiA("WINNT", szProductType) == 0)
                fputs("Professional ", stdout);
            if (lstrcmpiA("LANMANNT", szProductType) == 0)
                fputs("Server ", stdout);
            if (lstrcmpiA("SERVERNT", szProductType) == 0)
                fputs("Advanced Server ", stdout);
        }
    }

    if (osvi.dwMajorVersion <= 4) {
        fputs("version \n", stdout);
        printf("%u", (unsigned)osvi.dwMajorVersion);
        printf("%u", (unsigned)osvi.dwMinorVersion);
        printf("%.128s", osvi.szCSDVersion);
        fputs("(Build ", stdout);
    } else {
        printf("%.128s", osvi.szCSDVersion);
        fputs(" (Build ", stdout);
    }
    // (The service-pack text is bounded by its field: a system that fills all 128 bytes
    // leaves no terminator in it.)
    printf("%u", (unsigned)(osvi.dwBuildNumber & 0xFFFF));
    fputs(")", stdout);
    fputs("\n", stdout);
    fflush(stdout);
    return 1;
}

int main(int argc, char* argv[], char* envp[])
{
    (void)argc;
    (void)argv;
    (void)envp;
    return ReportEdition();
}
