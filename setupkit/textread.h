// The block reader of CountDir's path lists: a text file read in large binary blocks, with
// the results of the run-time's text mode (CR LF becomes LF, also when a block ends between
// the two; a lone CR stays; the first Ctrl-Z ends the text), handed out as fgets gives it
// with a limit of 260, and the first token of each piece found with it. A module includes
// platform.h before this header.
#pragma once

#include "scan.h"
#include "textfile.h"

// Bytes of the file that one read of a TextReader moves.
#define TEXT_READ_BLOCK 262144

// A file read as text, a block at a time. The first Ctrl-Z is looked for in the bytes of each
// piece as it is taken, not in the whole block ahead: a line found whole in the block holds
// none (it would be a candidate, ScanCandidate in scan.h), so the bytes read past are known to
// hold none either.
struct TextReader {
    int fh;
    int iScan;            // the form of the byte scans (scan.h), taken when the file is opened
    size_t iNext;         // the next byte in block
    size_t cbText;        // bytes in block: the file's, up to a Ctrl-Z found, CR LF pairs whole
    int bHeldCR;          // the last block's last byte was a CR: it goes before the next block
    int bEnded;           // no more text comes: the file's end or a Ctrl-Z was read
    size_t cBlocks;       // the reads that brought bytes
    char* block;          // the text and a NUL after it
};

// The first token of a line (or of a piece of one): from its first byte that is none of the
// delimiters " ,;\t\n\f\r" (its leading ones are passed over) up to the next delimiter or NUL,
// or the piece's end; and its last backslash, or null. Where the piece holds delimiters alone
// the token is empty (pToken equals pTokenEnd).
struct TextToken {
    const char* pToken;
    const char* pTokenEnd;
    const char* pLast;
};

// Opens the named file for reading, and takes the form of the scans for the reader and its
// caller (iScan); 0; -1 it cannot be opened; -2 no memory for the block (then the file is
// closed again).
int TextOpenRead(struct TextReader* pReader, const struct TextPath* pPath);
void TextCloseRead(struct TextReader* pReader);

// The next piece of text as fgets(s, count, fp) gives it in text mode: up to count - 1 bytes,
// ending after an LF, NUL bytes included, NUL-terminated. Null at the end of the text, and
// when a read fails.
char* TextReadLine(struct TextReader* pReader, char* s, int count);

// The token of the next piece, whatever the piece: 1; 0 at the end of the text, and when a
// read fails. The piece may be copied into s (261 bytes), and the token lie there; it may
// read the next block. Either way the token is valid until the next TextReadToken.
int TextReadToken(struct TextReader* pReader, char* s, struct TextToken* pToken);

// ---- the lines of the block -------------------------------------------------------------
//
// TextNextToken runs once a line, inline: a line whose first candidate is its line end, LF or
// CR LF, and whose first byte is no delimiter, as nearly every line of a path list is. A line
// whose token a delimiter ends before its line end (a path with a space) is found in the block
// too, by a second scan to its LF.

// Where the token of the line at pLine, whose first candidate pEnd is no line end, is ended by
// that delimiter: the line after it, where the line is whole in the block, within 259
// characters and without a Ctrl-Z. Else null.
const char* TextLineAfterToken(const struct TextReader* pReader, const char* pLine, const char* pEnd);

// The token of the next piece that fgets(s, 260, fp) would give, where that piece is a whole
// line of the block (it ends with its LF, within 259 characters, without a Ctrl-Z) whose first
// candidate (ScanCandidate) is a delimiter, its line end or another: 1, the line passed over;
// else 0, and nothing read. The token lies in the block, valid until the next TextReadToken.
inline int TextNextToken(struct TextReader* pReader, struct TextToken* pToken)
{
    const char* pLine = pReader->block + pReader->iNext;
    const size_t cbLeft = pReader->cbText - pReader->iNext;
    const size_t cbLook = cbLeft < 259 ? cbLeft : 259;
    const char* pLast;
    const char* pEnd = ScanCandidate(pReader->iScan, pLine, cbLook, &pLast);
    const char* pNext;

    if (pEnd == pLine || pEnd == pLine + cbLook)
        return 0;
    if (*pEnd == '\n')
        pNext = pEnd + 1;
    else if (*pEnd == '\r' && pEnd[1] == '\n')   // the NUL after the text stops a CR at its end
        pNext = pEnd + 2;
    else if ((pNext = TextLineAfterToken(pReader, pLine, pEnd)) == NULL)
        return 0;
    pToken->pToken = pLine;
    pToken->pTokenEnd = pEnd;
    pToken->pLast = pLast;
    pReader->iNext = (size_t)(pNext - pReader->block);
    return 1;
}

// Passes over the lines from the next one on that name files of the directory pDir (cbDir
// bytes, at least 1, in a buffer of that length rounded up to 16 bytes), as ScanFilesIn
// (scan.h) finds them in the block. Where the next line has no backslash after as many bytes,
// and so is none of them, as nearly always on a scrambled list, that is all it costs.
inline void TextSkipFilesIn(struct TextReader* pReader, const char* pDir, size_t cbDir)
{
    const char* pBlock = pReader->block;
    const char* pLine = pBlock + pReader->iNext;

    if (pReader->cbText - pReader->iNext > cbDir + 1 && pLine[cbDir] == '\\' && pLine[cbDir - 1] == pDir[cbDir - 1])
        pReader->iNext = (size_t)(ScanFilesIn(pReader->iScan, pLine, pBlock + pReader->cbText, pDir, cbDir) - pBlock);
}
