// Text files of the library: read and written in large binary pieces, with the results of the
// run-time's text mode. Reading: CR LF becomes LF (also when a block ends between the two),
// a lone CR stays, and the first Ctrl-Z ends the text. Writing: each LF becomes CR LF, in
// the text made for the file before it is written. A module includes platform.h before this
// header.
#pragma once

// Bytes of the file that one read of a TextReader, or one write of WriteAll, moves.
#define TEXT_BLOCK 65536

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

// Writes cb bytes at the file's current place, TEXT_BLOCK bytes at a time; 0, or -1 when a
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

// The length of the text in the cb bytes at pData, a whole file's content: up to the first
// Ctrl-Z.
size_t TextLength(int iMode, const char* pData, size_t cb);

// Cuts the next line from a whole file's text, [*ppNext, pEnd), which holds no NUL and has
// one at pEnd: the line at *ppNext ends at its LF, and a CR just before the LF goes with it
// (CR LF is one line end; a lone CR stays). The line is NUL-terminated in place and
// returned, its length in *pcb; *ppNext moves past the LF, or becomes null when the text has
// ended.
char* TextCutLine(int iMode, char** ppNext, const char* pEnd, size_t* pcb);

// Puts back the line ends that TextCutLine made NULs in the cb bytes of text at pText, so
// that they are the file's bytes again: a NUL before an LF was the CR of a pair, any other
// one an LF (the text held no NUL of its own, and the byte at pText[cb] is not an LF).
void TextUncut(int iMode, char* pText, size_t cb);

// The bytes that cb bytes of text take in the file: each LF written as CR LF.
unsigned long long TextSize(int iMode, const char* pText, size_t cb);

// A file read as text, a block at a time.
struct TextReader {
    int fh;
    int iScan;       // the form of the byte scans (scan.h), taken when the file is opened
    size_t iNext;    // the next byte in block
    size_t cbText;   // bytes in block: the file's, up to the first Ctrl-Z, CR LF pairs whole
    int bHeldCR;     // the last block's last byte was a CR: it goes before the next block
    int bEnded;      // no more text comes: the file's end or a Ctrl-Z was read
    char block[TEXT_BLOCK + 1];   // the text, and a NUL after it
};

// Opens the named file for reading, and takes the form of the scans for the reader and its
// caller (iScan); 0, or -1 when it cannot be opened.
int TextOpenRead(struct TextReader* pReader, const struct TextPath* pPath);
// The next piece of text as fgets(s, count, fp) gives it in text mode: up to count - 1 bytes,
// ending after an LF, NUL bytes included, NUL-terminated. Null at the end of the text, and
// when a read fails.
char* TextReadLine(struct TextReader* pReader, char* s, int count);
// The same piece, where it can be without a copy: one that lies wholly in the block and ends
// with its LF is handed out there (a CR LF pair joined in place, its CR made the LF); any
// other is copied into s as TextReadLine copies it. Its length in *pcb; the byte after it
// can be read, but it is no terminator of an uncopied piece. Null where TextReadLine gives
// null. The piece stays valid until the next read.
const char* TextReadPiece(struct TextReader* pReader, char* s, int count, size_t* pcb);
// A text that a token is expected to start with: cb bytes at psz, none of them a delimiter
// or NUL (cb 0: none); bFound tells after a read whether the token did.
struct TextPrefix {
    const char* psz;
    size_t cb;
    int bFound;
};
// The piece of TextReadPiece, found in one pass with the token that starts at its first
// byte: the end of that token (the piece's first delimiter or NUL, or its end) in
// *ppTokenEnd, and the last backslash before that end in *ppLast (null when there is none).
// Where the token starts with the prefix and a backslash, as a listing's lines start with
// their directory, the prefix is compared, not scanned.
const char* TextReadToken(struct TextReader* pReader, char* s, int count, size_t* pcb, struct TextPrefix* pPrefix,
                          const char** ppTokenEnd, const char** ppLast);
void TextCloseRead(struct TextReader* pReader);

// Puts the cb bytes of text at pText and a line end at pOut as the file takes them, each LF
// as CR LF: TextSize(pText, cb) + 2 bytes. Where they end.
char* TextPutLine(int iMode, char* pOut, const char* pText, size_t cb);
