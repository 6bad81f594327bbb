// Test helper: prints the system's message text for an error code, as FormatMessageA gives it
// from the system's table in the user's default language, as hexadecimal bytes on one line
// (so that no line-end translation touches it); "fail N" with the last error when it fails.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char* argv[])
{
    char szText[4096];
    DWORD cchText;

    if (argc != 2) {
        fputs("usage: sysmessage CODE\n", stderr);
        return 2;
    }
    cchText = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, NULL, (DWORD)strtoul(argv[1], NULL, 10),
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), szText, sizeof szText, NULL);
    if (cchText == 0) {
        printf("fail %lu\n", (unsigned long)GetLastError());
        return 1;
    }
    for (DWORD i = 0; i < cchText; ++i)
        printf("%02x", (unsigned)(unsigned char)szText[i]);
    printf("\n");
    return 0;
}
