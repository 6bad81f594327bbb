/* setupkit: routines for setup procedures, loaded by name from setupkit.dll.
 *
 * All five exports use the caller-cleans-up convention (cdecl), take and return 8-bit text in
 * the system's ANSI code page, and return a signed 32-bit integer. The caller owns every
 * buffer, list node and string it passes; nothing is kept after a call returns.
 *
 * Ordinals: CountDir 1, IsHttpRunning 2, mergefiles 3, sk_getServerDependents 4,
 * sk_gethostname 5.
 */
#ifndef SETUPKIT_H
#define SETUPKIT_H

#if defined(_WIN32)
#define SKAPI __cdecl
#else
#define SKAPI
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Record layouts, natural alignment, as a caller that builds the list without this header
 * must lay them out:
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

/* Number of distinct directories, ancestors included, that the paths listed in the file
 * lie in; -1 the file cannot be opened, -2 or -3 out of memory. */
int SKAPI CountDir(const char* str);

/* 1 when something that answers like an HTTP server listens on host and port, 0 when not;
 * -1 the host does not resolve or the connection fails; -2 the network stack cannot start. */
int SKAPI IsHttpRunning(const char* pszHost, unsigned short usPort);

/* Merges the list's strings into the file's lines and rewrites it sorted case-insensitively;
 * 0 on success, negative on failure. */
int SKAPI mergefiles(struct lstHead* ptrHead, char* szNewfile);

/* The active services that depend on the named service, joined by ";", into retString;
 * 0 on success, -1 with the system's message in retString, -2 when a name does not fit. */
int SKAPI sk_getServerDependents(const char* pName, char* retString, unsigned long sizeRetString);

/* The local host name into name; 0, -2 (the network stack cannot start) or the stack's own
 * error code. */
int SKAPI sk_gethostname(char* name, int cbNameLength);

#ifdef __cplusplus
}
#endif

#endif
