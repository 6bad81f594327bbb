/* A caller that declares an export with the wrong convention (stdcall): its decorated name,
 * _CountDir@4, is not in the import library, so the link must fail. */
#define IMPORT __declspec(dllimport)
IMPORT int __stdcall CountDir(const char* str);
IMPORT void __stdcall ExitProcess(unsigned int uExitCode);

void entry(void)
{
    ExitProcess((unsigned int)CountDir("C:\\paths.txt"));
}
