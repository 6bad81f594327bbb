// The whole-file text operations of the library: a file opened, read and written in large
// binary pieces, and its text given the results of the run-time's text mode. Reading: CR LF
// becomes LF, a lone CR stays, and the first Ctrl-Z ends the text. Writing: each LF becomes
// CR LF, in the text made for the file before it is written. The block reader of the path
// lists is textread.h. A module includes platform.h before this header.
#pragma once

#include "scan.h"

// Bytes of the file that one write of WriteAll moves. Under Wine writes of 256 KiB took a
// third less time than writes of 64 KiB, and so did the flush of what they wrote.
#define TEXT_WRITE_PIECE 262144

// A file's name as the caller gave it: 8-bit, in the ANSI code page, or wide. One of the two
// is set, the other is null.
struct TextPath {
    const char* pszName;
    const wchar_t* pwszName;
};

// Opens the named file in binary mode with the access of oflag (_O_RDONLY, _O_RDWR); the
// run-time's file handle, or -1.
int TextOpen(const struct TextPath* pPath, int oflag);
// Makes the named file anew, for writing in binary mode: it must not be there yet. The
// run-time's file handle, or -1.
int TextCreate(const struct TextPath* pPath);
// Removes the named file; 0, or -1.
int TextRemove(const struct TextPath* pPath);

// Reads exactly cb bytes from the file's current place, in pieces that _read's count can
// carry; the bytes read (fewer at the file's end), or -1 when a read fails.
long ReadAll(int fh, char* pData, size_t cb);

// Writes cb bytes at the file's current place, TEXT_WRITE_PIECE bytes at a time; 0, or -1 when a
// write fails or writes less.
int WriteAll(int fh, const char* pData, size_t cb);

// Bytes of one write of WriteAllFromEnd: a block of the journal's sums (journal.h), so that
// a stop while the old bytes go back leaves at most one block between the file's bytes
// before them and the old bytes after them. A larger piece, itself written from its start,
// would leave the old bytes at its front before the file's own bytes at its back: a state
// that no rewrite leaves, which the journal cannot tell from a file changed since.
#define TEXT_BACK_PIECE 4096

// Writes the cb bytes at pData over the file's first cb bytes, from the last TEXT_BACK_PIECE
// piece to the first (each piece starting at a multiple of TEXT_BACK_PIECE): a write that is
// cut leaves the file's own bytes before the cut and pData's after it. 0, or -1 when a seek
// or a write fails or writes less.
int WriteAllFromEnd(int fh, const char* pData, size_t cb);

// The scans below take the scan form of the call (iMode: ScanMode(), scan.h).

// Bytes of the text whose line ends are found at a time while its lines are cut.
#define TEXT_CUT_SECTION 4096

// Finds the lines of a whole file's text, the cb bytes at pText (which have 64 bytes after them
// that can be read): each line ends at its LF, and a CR just before the LF goes with it (CR LF
// is one line end; a lone CR stays); the last line ends with the text. Each line that is not
// empty is handed to pfnLine with its place and length, in the order of the text, which stays
// as it is. The LFs are found a section at a time (ScanLineEnds, scan.h). Always inline, so
// that a caller's own pfnLine is made part of the loop.
inline __attribute__((always_inline)) void TextLines(int iMode, const char* pText, size_t cb,
                                                     void (*pfnLine)(void* pContext, size_t iFrom, size_t cbLine),
                                                     void* pContext)
{
    unsigned int aLineEnds[TEXT_CUT_SECTION / 32];
    size_t iLine = 0;

    for (size_t iSection = 0; iSection < cb; iSection += TEXT_CUT_SECTION) {
        const size_t cbSection = cb - iSection < TEXT_CUT_SECTION ? cb - iSection : TEXT_CUT_SECTION;
        const size_t cWords = (cbSection + 63) / 64 * 2;
        ScanLineEnds(iMode, pText + iSection, cWords / 2, aLineEnds);
        for (size_t w = 0; w < cWords; ++w) {
            for (unsigned int bits = aLineEnds[w]; bits != 0; bits &= bits - 1) {
                const size_t i = iSection + w * 32 + (size_t)__builtin_ctz(bits);
                if (i >= cb)   // the last section's bits reach past the text
                    break;
                // a pair ends the line at its CR
                const size_t iEnd = i > iLine && pText[i - 1] == '\r' ? i - 1 : i;
                if (iEnd > iLine)
                    pfnLine(pContext, iLine, iEnd - iLine);
                iLine = i + 1;
            }
        }
    }
    if (cb > iLine)
        pfnLine(pContext, iLine, cb - iLine);
}

// The bytes that cb bytes of text take in the file: each LF written as CR LF.
unsigned long long TextSize(int iMode, const char* pText, size_t cb);

// Puts the cb bytes of text at pText and a line end at pOut as the file takes them, each LF
// as CR LF: TextSize(pText, cb) + 2 bytes. Where they end.
char* TextPutLine(int iMode, char* pOut, const char* pText, size_t cb);
