/* A C caller of all ten exports, built from the release's include/setupkit.h and linked
 * against its import libraries: by clang in MSVC mode with lld-link (setupkit.lib), and by
 * mingw-w64 (libsetupkit.dll.a). It needs no SDK and no C run-time: its own entry point and
 * the few kernel32 calls it makes are declared here. It takes its values from the environment
 * (SK_HOST, SK_PORT, SK_PATHS, SK_LINES, SK_SERVICE, and SK_PATHSW, SK_LINESW, SK_SERVICEW for
 * the wide forms) and writes one line per call to standard output: NAME=RESULT|TEXT, the text
 * of the wide forms as UTF-8. */
#include <setupkit.h>

/* The kernel32 functions use stdcall, and on 32-bit x86 the convention is part of the decorated
   name the linker looks for. */
#define WINAPI __stdcall
#define IMPORT __declspec(dllimport)
IMPORT void* WINAPI GetStdHandle(unsigned long nStdHandle);
IMPORT int WINAPI WriteFile(void* hFile, const void* lpBuffer, unsigned long nBytes,
                            unsigned long* lpWritten, void* lpOverlapped);
IMPORT unsigned long WINAPI GetEnvironmentVariableA(const char* lpName, char* lpBuffer,
                                                    unsigned long nSize);
IMPORT unsigned long WINAPI GetEnvironmentVariableW(const wchar_t* lpName, wchar_t* lpBuffer,
                                                    unsigned long nSize);
IMPORT int WINAPI WideCharToMultiByte(unsigned int CodePage, unsigned long dwFlags,
                                      const wchar_t* lpWide, int cchWide, char* lpMulti,
                                      int cbMulti, const char* lpDefault, int* lpUsedDefault);
IMPORT void WINAPI ExitProcess(unsigned int uExitCode);

/* A line being built. text has no terminator; used is its length. */
struct Out {
    char text[1200];
    int used;
};

/* Characters beyond the room are dropped silently. The longest line from lineW, with 1023 bytes of
   text, stays below 1200. */
static void put(struct Out* out, const char* s)
{
    while (*s && out->used < (int)sizeof(out->text))
        out->text[out->used++] = *s++;
}

static void putNumber(struct Out* out, int value)
{
    char digits[12];
    int n = 0;
    /* Negated as unsigned, because the lowest int has no positive counterpart: -2147483648 becomes
       2147483648. */
    unsigned int u = value < 0 ? 0u - (unsigned int)value : (unsigned int)value;
    if (value < 0)
        put(out, "-");
    /* Runs at least once, so 0 prints as "0". The digits come out lowest first, and the loop below
       puts them out from the back: 42 is stored as 2, 4. */
    do {
        digits[n++] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    while (n) {
        char one[2];
        one[0] = digits[--n];
        one[1] = 0;
        put(out, one);
    }
}

static void line(const char* name, int rc, const char* text)
{
    struct Out out;
    unsigned long written;
    out.used = 0;
    put(&out, name);
    put(&out, "=");
    putNumber(&out, rc);
    put(&out, "|");
    put(&out, text);
    put(&out, "\r\n");
    /* Written in a single call with used as the length, since the text has no NUL. -11 selects
       standard output. */
    WriteFile(GetStdHandle((unsigned long)-11), out.text, (unsigned long)out.used, &written, 0);
}

static void lineW(const char* name, int rc, const wchar_t* text)
{
    char utf8[1024];
    /* 65001 is UTF-8. Length -1 converts the terminator as well, so a result above 0 leaves utf8
       ready to print. */
    int n = WideCharToMultiByte(65001, 0, text, -1, utf8, (int)sizeof(utf8), 0, 0);
    /* A failed conversion, such as a text that needs more than 1024 bytes, may leave an
       unterminated part behind; the line is then printed with empty text. */
    if (n <= 0)
        utf8[0] = 0;
    line(name, rc, utf8);
}

/* Reads up to the first character that is no digit, so an empty string gives 0. */
static int number(const char* s)
{
    int value = 0;
    while (*s >= '0' && *s <= '9')
        value = value * 10 + (*s++ - '0');
    return value;
}

/* There is no run-time to return to, so this function has to end in ExitProcess. */
void entry(void)
{
    char host[64], port[16], paths[260], lines[260], service[128], buf[512];
    wchar_t pathsW[260], linesW[260], serviceW[128], bufW[512];
    /* Arrays rather than pointers to literals, so the list nodes point at writable text. */
    char gamma[] = "Gamma", delta[] = "delta";
    wchar_t epsilon[] = L"Epsilon", zeta[] = L"zeta";
    struct strAry node2, node1;
    struct lstHead head;
    struct strAryW node2W, node1W;
    struct lstHeadW headW;

    GetEnvironmentVariableA("SK_HOST", host, sizeof(host));
    GetEnvironmentVariableA("SK_PORT", port, sizeof(port));
    GetEnvironmentVariableA("SK_PATHS", paths, sizeof(paths));
    GetEnvironmentVariableA("SK_LINES", lines, sizeof(lines));
    GetEnvironmentVariableA("SK_SERVICE", service, sizeof(service));
    /* The wide calls take their sizes in characters, so sizeof, which counts bytes, would claim
       more room than there is. */
    GetEnvironmentVariableW(L"SK_PATHSW", pathsW, 260);
    GetEnvironmentVariableW(L"SK_LINESW", linesW, 260);
    GetEnvironmentVariableW(L"SK_SERVICEW", serviceW, 128);

    /* Emptied first, so that a call which fails without writing prints an empty text. */
    buf[0] = 0;
    line("sk_gethostname", sk_gethostname(buf, (int)sizeof(buf)), buf);
    line("IsHttpRunning", IsHttpRunning(host, (unsigned short)number(port)), "");
    line("CountDir", CountDir(paths), "");
    /* Linked from the tail: node1 (Gamma) leads to node2 (delta), whose null ptr ends the chain;
       count agrees with the two nodes. */
    node2.string = delta;
    node2.ptr = 0;
    node1.string = gamma;
    node1.ptr = &node2;
    head.count = 2;
    head.integer2 = 0;
    head.strListPtr = &node1;
    head.pLast = 0;
    line("mergefiles", mergefiles(&head, lines), "");
    buf[0] = 0;
    line("sk_getServerDependents", sk_getServerDependents(service, buf, sizeof(buf)), buf);

    bufW[0] = 0;
    lineW("sk_gethostnameW", sk_gethostnameW(bufW, 512), bufW);
    {
        wchar_t hostW[64];
        int i;
        /* Widens each byte through unsigned char, so that one above 0x7F does not turn into a
           sign-extended value. It stops at 63 to keep a slot for the terminator. */
        for (i = 0; host[i] && i < 63; i++)
            hostW[i] = (wchar_t)(unsigned char)host[i];
        hostW[i] = 0;
        line("IsHttpRunningW", IsHttpRunningW(hostW, (unsigned short)number(port)), "");
    }
    line("CountDirW", CountDirW(pathsW), "");
    node2W.string = zeta;
    node2W.ptr = 0;
    node1W.string = epsilon;
    node1W.ptr = &node2W;
    headW.count = 2;
    headW.integer2 = 0;
    headW.strListPtr = &node1W;
    headW.pLast = 0;
    line("mergefilesW", mergefilesW(&headW, linesW), "");
    bufW[0] = 0;
    lineW("sk_getServerDependentsW", sk_getServerDependentsW(serviceW, bufW, 512), bufW);
    /* Appears only if every call before it came back, which lets a reader of the output notice a
       run that broke off. */
    line("done", 0, "");
    ExitProcess(0);
}
