/* setupkit: routines for setup procedures, loaded by name from setupkit.dll.
 *
 * Every export uses the caller-cleans-up convention (cdecl) and returns a signed 32-bit
 * integer. The five narrow forms take and return 8-bit text in the system's ANSI code page;
 * the five wide forms (the same names ending in W) take and return UTF-16 text (wchar_t),
 * count their sizes in characters, and open paths with the system's wide calls. Results and
 * rules are the same for both forms. The wide forms need the Windows NT family: on 95/98/Me,
 * where the system's wide file and service calls are stubs, the forms that use them return
 * their failure codes (sk_getServerDependentsW ends the process there, as the narrow form
 * does, since no service manager can be opened). The caller
 * owns every buffer, list node and string it passes; nothing is kept after a call returns.
 *
 * Ordinals: CountDir 1, IsHttpRunning 2, mergefiles 3, sk_getServerDependents 4,
 * sk_gethostname 5, CountDirW 6, IsHttpRunningW 7, mergefilesW 8, sk_getServerDependentsW 9,
 * sk_gethostnameW 10.
 */
#ifndef SETUPKIT_H
#define SETUPKIT_H

#include <stddef.h> /* wchar_t for C callers */

#if defined(_WIN32)
#define SKAPI __cdecl
#else
#define SKAPI
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Record layouts, natural alignment, as a caller that builds the list without this header
 * must lay them out (strAryW and lstHeadW alike, with their wide strings):
 *
 *   32-bit library          strAry: string @0 (4), ptr @4 (4); 8 bytes
 *                           lstHead: count @0, integer2 @4, strListPtr @8, pLast @12; 16 bytes
 *   64-bit library          strAry: string @0 (8), ptr @8 (8); 16 bytes
 *                           lstHead: count @0, integer2 @4, strListPtr @8 (8), pLast @16 (8);
 *                           24 bytes
 *
 * count and integer2 are 32-bit on both; only the pointers widen. */

/* One node of the caller's list for mergefiles. */
struct strAry {
    char* string;        /* the line to merge, without a line end */
    struct strAry* ptr;  /* the next node; null in the last one */
};

struct StrAry; /* declared, never defined: the type of lstHead.pLast */

/* The head of the caller's list for mergefiles. */
struct lstHead {
    int count;                  /* number of strings to take from the chain */
    int integer2;               /* not read */
    struct strAry* strListPtr;  /* the first node */
    struct StrAry* pLast;       /* not read */
};

/* The same records for mergefilesW, with wide strings. */
struct strAryW {
    wchar_t* string;      /* the line to merge, without a line end */
    struct strAryW* ptr;  /* the next node; null in the last one */
};

struct StrAryW; /* declared, never defined: the type of lstHeadW.pLast */

struct lstHeadW {
    int count;                   /* number of strings to take from the chain */
    int integer2;                /* not read */
    struct strAryW* strListPtr;  /* the first node */
    struct StrAryW* pLast;       /* not read */
};

/* ---- the narrow forms: text of the ANSI code page, sizes in bytes ---- */

/* Number of distinct directories, ancestors included, that the paths listed in the file
 * lie in; -1 the file cannot be opened, -2 or -3 out of memory. */
int SKAPI CountDir(const char* str);

/* 1 when something that answers like an HTTP server listens on host and port, 0 when not;
 * -1 the host does not resolve or the connection fails; -2 the network stack cannot start. */
int SKAPI IsHttpRunning(const char* pszHost, unsigned short usPort);

/* Merges the list's strings into the file's lines and rewrites it in place, sorted
 * case-insensitively. 0 merged; -1 the file cannot be opened for reading and writing, or an
 * argument is null; -2 the file is of 2 GiB or more, or no memory for its bytes; -3 the file
 * has no text; -4 out of memory; -5 the file cannot be opened again for the rewrite; -6 the
 * rewrite failed (the old bytes back), or an earlier call's journal could not be undone;
 * -8 another merge into the same file held it for 30 seconds: the file is untouched.
 * The old bytes are kept in a journal beside the file (its name with ".skj" appended) while
 * the file is rewritten; the next call on a file whose journal a killed call left puts them
 * back first. A call locks the file (one byte far beyond its end) against a second merge,
 * which waits for it. */
int SKAPI mergefiles(struct lstHead* ptrHead, char* szNewfile);

/* The active services that depend on the named service, joined by ";", into retString;
 * 0 on success, -1 with the system's message in retString, -2 when a name does not fit. */
int SKAPI sk_getServerDependents(const char* pName, char* retString, unsigned long sizeRetString);

/* The local host name into name; 0, -2 (the network stack cannot start) or the stack's own
 * error code. */
int SKAPI sk_gethostname(char* name, int cbNameLength);

/* ---- the wide forms: UTF-16 text, sizes in characters (WCHARs) ---- */

/* CountDir with the path opened by its wide name; the file's bytes are read as CountDir
 * reads them. The same results. */
int SKAPI CountDirW(const wchar_t* str);

/* IsHttpRunning; a host that is not plain ASCII gives -1. */
int SKAPI IsHttpRunningW(const wchar_t* pszHost, unsigned short usPort);

/* mergefiles with the file opened by its wide name. The file's contents stay 8-bit: each
 * string is converted to the ANSI code page exactly, with no best-fit look-alike. The same
 * results, and -7: a string holds a character that the ANSI code page cannot hold; nothing
 * is written and the file is untouched. */
int SKAPI mergefilesW(struct lstHeadW* ptrHead, wchar_t* szNewfile);

/* sk_getServerDependents with the service named wide; the names and the system's message
 * (in the system's language, unconverted) come back wide. The same results, the same
 * 1,024-byte enumeration area, and the same process end when the service manager cannot be
 * opened; cchRetString counts characters. */
int SKAPI sk_getServerDependentsW(const wchar_t* pName, wchar_t* retString, unsigned long cchRetString);

/* The local host name, converted from the ANSI code page; the same results as
 * sk_gethostname, with the size in characters (10014, WSAEFAULT, when the name and its
 * terminator do not fit). */
int SKAPI sk_gethostnameW(wchar_t* name, int cchNameLength);

#ifdef __cplusplus
}
#endif

#endif
