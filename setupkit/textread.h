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

// The token of the next piece that fgets(s, 260, fp) would give, where that piece is a whole
// line of the block (it ends with its LF, within 259 bytes of text): 1, the line passed over;
// else 0, and nothing read. The token lies in the block, valid until the next TextReadToken.
int TextNextToken(struct TextReader* pReader, struct TextToken* pToken);
// The token of the next piece, whatever the piece: 1; 0 at the end of the text, and when a
// read fails. The piece may be copied into s (261 bytes), and the token lie there; it may
// read the next block. Either way the token is valid until the next TextReadToken.
int TextReadToken(struct TextReader* pReader, char* s, struct TextToken* pToken);
