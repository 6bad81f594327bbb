// The block reader of CountDir's path lists: a text file read in large binary blocks, with
// the results of the run-time's text mode (CR LF becomes LF, also when a block ends between
// the two; a lone CR stays; the first Ctrl-Z ends the text), handed out as fgets gives it
// with a limit of 260, and the first token of each piece found with it. A module includes
// platform.h before this header.
#pragma once

#include "textfile.h"

// Bytes of the file that one read of a TextReader moves.
#define TEXT_READ_BLOCK 1048576

// A file read as text, a block at a time. Beside the block, its bytes' classes (ScanClassify,
// scan.h), made a section at a time as the lines are taken.
struct TextReader {
    int fh;
    int iScan;            // the form of the byte scans (scan.h), taken when the file is opened
    size_t iNext;         // the next byte in block
    size_t cbText;        // bytes in block: the file's, up to the first Ctrl-Z, CR LF pairs whole
    size_t cbClassified;  // bytes of the block whose classes are made: a multiple of 64
    int bHeldCR;          // the last block's last byte was a CR: it goes before the next block
    int bEnded;           // no more text comes: the file's end or a Ctrl-Z was read
    char* block;          // the text, a NUL after it, and zeros to the end of its last 64 bytes
    unsigned int* pCandidates;   // one word of classes for each 32 bytes of the block
    unsigned int* pBackslashes;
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

// ---- the lines of the block, found in its classes ---------------------------------------
//
// TextNextToken runs once a line, and its common case inline: a line whose first candidate
// is its line end, LF or CR LF, and whose first byte is no delimiter.

// Makes the classes of the block from the next line on, a section ahead, as far as the NUL
// after the text.
void TextClassifyAhead(struct TextReader* pReader);
// TextNextToken for any line.
int TextNextTokenAnyLine(struct TextReader* pReader, struct TextToken* pToken);

// 1 for the delimiters " ,;\t\n\f\r" and NUL, else 0: below the space, a bit of a mask for
// each.
inline int TextIsDelimiter(char c)
{
    const unsigned int uControls = 1u << 0 | 1u << '\t' | 1u << '\n' | 1u << '\f' | 1u << '\r';
    unsigned int u = (unsigned char)c;

    return u < 32 ? (int)(uControls >> u & 1) : u == ' ' || u == ',' || u == ';';
}

// The first candidate at or after byte i among the classified ones, or (size_t)-1.
inline size_t TextNextCandidate(const struct TextReader* pReader, size_t i)
{
    size_t w = i / 32;
    size_t wEnd = pReader->cbClassified / 32;
    unsigned int bits;

    if (w >= wEnd)
        return (size_t)-1;
    bits = pReader->pCandidates[w] & (~0u << (i % 32));
    while (bits == 0) {
        if (++w == wEnd)
            return (size_t)-1;
        bits = pReader->pCandidates[w];
    }
    return w * 32 + (size_t)__builtin_ctz(bits);
}

// The last backslash of the bytes from iFrom up to, not including, iEnd, or (size_t)-1.
inline size_t TextLastBackslash(const struct TextReader* pReader, size_t iFrom, size_t iEnd)
{
    size_t w;
    size_t wFrom = iFrom / 32;
    unsigned int bits;
    size_t i;

    if (iEnd == iFrom)
        return (size_t)-1;
    w = (iEnd - 1) / 32;
    bits = pReader->pBackslashes[w] & ((2u << ((iEnd - 1) % 32)) - 1);
    while (bits == 0) {
        if (w == wFrom)
            return (size_t)-1;
        bits = pReader->pBackslashes[--w];
    }
    i = w * 32 + 31 - (size_t)__builtin_clz(bits);
    return i >= iFrom ? i : (size_t)-1;
}

// The token of the next piece that fgets(s, 260, fp) would give, where that piece is a whole
// line of the block (it ends with its LF, within 259 bytes of text): 1, the line passed over;
// else 0, and nothing read. The token lies in the block, valid until the next TextReadToken.
inline int TextNextToken(struct TextReader* pReader, struct TextToken* pToken)
{
    const char* pBlock = pReader->block;
    const size_t iLine = pReader->iNext;
    size_t iLF;
    size_t i;
    size_t iLast;

    if (iLine + 261 > pReader->cbClassified)
        TextClassifyAhead(pReader);
    i = TextNextCandidate(pReader, iLine);
    if (i >= pReader->cbText || i == iLine || i - iLine > 258)
        return TextNextTokenAnyLine(pReader, pToken);
    if (pBlock[i] == '\n')
        iLF = i;
    else if (pBlock[i] == '\r' && pBlock[i + 1] == '\n')
        iLF = i + 1;
    else
        return TextNextTokenAnyLine(pReader, pToken);
    iLast = TextLastBackslash(pReader, iLine, i);
    pToken->pToken = pBlock + iLine;
    pToken->pTokenEnd = pBlock + i;
    pToken->pLast = iLast != (size_t)-1 ? pBlock + iLast : NULL;
    pReader->iNext = iLF + 1;
    return 1;
}
