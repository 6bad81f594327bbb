// What another program does to a file while the library works on it, for the Wine tests:
//
//     fileholder hold FILE READY STOP   opens FILE for reading and writing, sharing reading and
//                                       writing only; makes READY; keeps the file open until
//                                       STOP exists (at most 60 s). Exit 0, 2 when the open fails.
//     fileholder keep FILE READY STOP   the same, sharing nothing (as a writer that wants the
//                                       file to itself holds it).
//     fileholder setattr FILE HEX       sets the file's attributes. Exit 0, or 2.
//     fileholder getattr FILE           prints the file's attributes in hexadecimal.
//     fileholder fileid FILE            prints the volume's serial number and the file's index as
//                                       the system reports them, in decimal. Exit 0, or 2.
//     fileholder shortname FILE         prints the file's short (8.3) name. Exit 0, or 2.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc == 5 && (strcmp(argv[1], "hold") == 0 || strcmp(argv[1], "keep") == 0)) {
        DWORD share = strcmp(argv[1], "hold") == 0 ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
        HANDLE h = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, share, NULL, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, NULL);
        if (h == INVALID_HANDLE_VALUE) return 2;
        HANDLE ready = CreateFileA(argv[3], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        CloseHandle(ready);
        for (int i = 0; i < 1200 && GetFileAttributesA(argv[4]) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
        CloseHandle(h);
        return 0;
    }
    if (argc == 4 && strcmp(argv[1], "setattr") == 0)
        return SetFileAttributesA(argv[2], (DWORD)strtoul(argv[3], NULL, 16)) ? 0 : 2;
    if (argc == 3 && strcmp(argv[1], "getattr") == 0) {
        printf("%lx\n", (unsigned long)GetFileAttributesA(argv[2]));
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "fileid") == 0) {
        HANDLE h = CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, NULL);
        BY_HANDLE_FILE_INFORMATION info;
        if (h == INVALID_HANDLE_VALUE) return 2;
        BOOL ok = GetFileInformationByHandle(h, &info);
        CloseHandle(h);
        if (!ok) return 2;
        printf("%lu %llu\n", (unsigned long)info.dwVolumeSerialNumber,
               (unsigned long long)info.nFileIndexHigh << 32 | info.nFileIndexLow);
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "shortname") == 0) {
        char name[MAX_PATH];
        DWORD cch = GetShortPathNameA(argv[2], name, MAX_PATH);
        if (cch == 0 || cch >= MAX_PATH) return 2;
        printf("%s\n", name);
        return 0;
    }
    return 1;
}
