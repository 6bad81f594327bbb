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
 *
 * Linking: the release's lib/x86 and lib/x64 hold setupkit.lib (MSVC's format) and
 * libsetupkit.dll.a (mingw-w64's) for the DLL of the same folder under x86/ or x64/. Declared
 * as here, the 32-bit names (_CountDir) bind to the plain exports; a declaration of another
 * convention (stdcall: _CountDir@4) does not link.
 */
#ifndef SETUPKIT_H
#define SETUPKIT_H

#include <stddef.h> /* wchar_t for C callers */

/* The release's version, as the DLL's version resource holds it: major.minor.patch.build. */
#define SETUPKIT_VERSION_MAJOR 1
#define SETUPKIT_VERSION_MINOR 1
#define SETUPKIT_VERSION_PATCH 0
#define SETUPKIT_VERSION_BUILD 2
#define SETUPKIT_VERSION_STRING "1.1.0.2"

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

/* CountDir: how many distinct directories, ancestors included and letter case ignored, the
 * paths listed in a text file lie in. str is the file's path; the file holds one path a line
 * (CR LF or LF; the first Ctrl-Z ends the text) and is only read. Only a line's first token
 * counts: the text up to its first space, comma, semicolon, tab or form feed, so a path is cut
 * at its first space ("C:\Program Files\App\a.dll" counts as "C:\Program"). The directory of
 * a line is that token less its last backslash and what follows; a line longer than 259
 * characters is read as several lines of 259.
 *   0 or more  the count ("C:\a\b\x.dll" alone gives 3: C:, C:\a, C:\a\b)
 *   -1         the file cannot be opened for reading (missing, access refused), or str is null
 *   -2         no memory for the first block of directory names
 *   -3         no memory to grow that block; no count is made
 * Nothing is written; on every result the file is closed and all memory released. */
int SKAPI CountDir(const char* str);

/* IsHttpRunning: whether something that answers like an HTTP server listens on pszHost
 * (a dotted-quad IPv4 address, or a name whose first address is IPv4) and TCP port usPort.
 * It blocks its caller: the connection attempt (bounded by the system, some 20 s for a host
 * that does not answer), then 1 s in which the peer must not speak first, then up to 45 s
 * for the reply.
 *    1  the reply's first word begins with "HTTP/"
 *    0  the peer spoke first, stayed silent for 45 s, or answered otherwise
 *   -1  the host does not resolve to IPv4, or the socket, connection, send or receive failed
 *   -2  the network stack (Windows Sockets 2.0) cannot be started
 * Nothing is written; the socket is closed and the network stack stopped before it returns. */
int SKAPI IsHttpRunning(const char* pszHost, unsigned short usPort);

/* mergefiles: folds the list's strings into the lines of the existing text file szNewfile
 * and rewrites the file in place, sorted case-insensitively (A-Z as a-z, other bytes as
 * they are), each line ended by CR LF; after each line written, the one entry that follows
 * it is left out when it equals it (but for case), and the entry after that is written
 * whatever it is, so a run of three equal entries yields two lines. ptrHead->count strings
 * are taken along the chain from strListPtr.
 * The file is never created, and stays the same file (attributes, security, hard links, the
 * target of a symbolic link); it needs memory of about three times its size. The file's text
 * ends at its first Ctrl-Z (26) or NUL byte: what follows is not merged, and the rewrite
 * drops it. (A UTF-16 file is no file of lines for it: its NUL bytes end the text at once.)
 * A string may hold an LF, which reaches the file as CR LF and reads back as two lines, or a
 * CR, which stays in its line; a string holding a Ctrl-Z is refused (-7), since the next read
 * would end the text there and lose every line after it.
 * While the file is rewritten its old bytes are kept in a journal beside it: the file's long
 * name (the one the system keeps for it, whatever short name, link or spelling of its folder
 * the caller gives) with ".skj" appended, made new with the file's owner and access (its
 * DACL; on a system without security, as any new file), naming the file (its volume's serial
 * number and index) and the rewrite (the new text's size and sums), flushed before the first
 * byte is overwritten and deleted once the new text is flushed. A call first judges a journal
 * that a killed call left: it is written back only when it is this library's, owned by the
 * calling user, the file's owner, the administrators or SYSTEM, names this file, and the
 * file is in a state that the rewrite it names leaves (the old text, the new one, or the new
 * text's start over the old); a file holding the new text whole had been merged, and the
 * journal just goes. A journal of this library that does not fit the file as it is now (a
 * stale one: the file changed since, or another file's) is moved aside to the journal's name
 * with ".stale" appended (".stale2" ... ".stale9" when taken), and the merge goes on with the
 * file as it is. Anything else at the journal's name (another format, another owner's, a
 * folder, a link) is left where it is, with -9. A file that merely has the journal's name is
 * never deleted; only a journal that this library wrote for this file is. Where no journal
 * can be made (a folder that takes no new file, a name that would pass 259 characters, the
 * file's security that cannot be read) the rewrite goes on unprotected. A call locks the
 * file (one byte far beyond its end, which keeps no one from reading or writing it) against
 * a second merge, which waits for it and then merges into its result.
 *    0  merged
 *   -1  the file cannot be opened for reading and writing (missing, read-only, access
 *       refused), or ptrHead or szNewfile is null
 *   -2  the file is of 2 GiB or more, or out of memory for its text (or its size cannot be
 *       told)
 *   -3  the file has no text (empty, or its read came short)
 *   -4  out of memory for the line table, the sort, the new text, the journal's name or an
 *       earlier call's journal
 *   -5  the file cannot be opened again for the rewrite
 *   -6  the disk has no room for the longer text (or the text would pass 2 GiB), or a write,
 *       the flush or the journal's removal failed: the old bytes are written back; or an
 *       earlier call's journal could not be put back (the journal is kept)
 *   -7  a string holds a Ctrl-Z: the whole list is refused, the file untouched
 *   -8  another merge held the file, or a journal beside it could not be opened or read
 *       (held open by another, unreadable), for 30 seconds: the file is untouched
 *   -9  something that is not this library's journal for this file, or another user's, has
 *       the journal's name: it is left as it is, and the file untouched
 * On every failure the file keeps its old content: -1 to -5 and -7 to -9 before a byte is
 * written, -6 by writing the old bytes back. */
int SKAPI mergefiles(struct lstHead* ptrHead, char* szNewfile);

/* sk_getServerDependents: the names of the active services that depend directly on the
 * service pName, joined by ";", into retString, a buffer of sizeRetString bytes. It opens the
 * service manager and the service with all access rights: the caller must run elevated.
 *    0  all names fit (the empty text when there are none); the first name needs its length
 *       + 2 bytes, each further name its length + 1
 *   -1  the service cannot be opened or its dependents cannot be listed (more than fit in a
 *       1,024-byte enumeration area among them): retString holds the system's message for
 *       the error, as much as fits (give 256 bytes or more)
 *   -2  a name does not fit: retString holds the names that fit before it (the empty text
 *       when the first does not), or nothing at all when sizeRetString is 0
 * It does not return when the service manager itself cannot be opened: it writes the
 * system's message into retString and ENDS THE CALLING PROCESS with exit status -1. Call it
 * only from a setup that runs as an administrator. */
int SKAPI sk_getServerDependents(const char* pName, char* retString, unsigned long sizeRetString);

/* sk_gethostname: the local host name into name, a buffer of cbNameLength bytes.
 *    0            the name and its terminator were written
 *   -2            the network stack cannot be started; name is untouched
 *   other values  the network stack's own error code, positive, passed on: 10014
 *                 (WSAEFAULT) when the buffer is too small; name's content is then undefined */
int SKAPI sk_gethostname(char* name, int cbNameLength);

/* ---- the wide forms: UTF-16 text, sizes in characters (WCHARs) ----
 * Each has the results of its narrow form, with the differences given. */

/* CountDir with the path opened by its wide name; the file's bytes are read as CountDir
 * reads them. The same results. */
int SKAPI CountDirW(const wchar_t* str);

/* IsHttpRunning; a host that is not plain ASCII (or longer than 255 characters) gives -1,
 * before the network stack is started. The same results. */
int SKAPI IsHttpRunningW(const wchar_t* pszHost, unsigned short usPort);

/* mergefiles with the file opened by its wide name. The file's contents stay 8-bit: each
 * string is converted to the ANSI code page exactly, with no best-fit look-alike. The same
 * results; -7 also when a string holds a character that the ANSI code page cannot hold:
 * nothing is written and the file is untouched (-4 when there is no memory for the converted
 * strings). */
int SKAPI mergefilesW(struct lstHeadW* ptrHead, wchar_t* szNewfile);

/* sk_getServerDependents with the service named wide; the names and the system's message
 * (in the system's language, unconverted) come back wide. The same results, the same
 * 1,024-byte enumeration area, and the same END OF THE CALLING PROCESS (exit status -1) when
 * the service manager cannot be opened; cchRetString counts characters. */
int SKAPI sk_getServerDependentsW(const wchar_t* pName, wchar_t* retString, unsigned long cchRetString);

/* The local host name, converted from the ANSI code page; the same results as
 * sk_gethostname, with the size in characters (10014, WSAEFAULT, when the name and its
 * terminator do not fit). */
int SKAPI sk_gethostnameW(wchar_t* name, int cchNameLength);

#ifdef __cplusplus
}
#endif

#endif
