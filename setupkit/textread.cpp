// The block reader of CountDir's path lists.
//
// A line that lies wholly in the block, as nearly every line does, is found by one scan from
// its start to its first candidate (ScanCandidate), which is mostly its line end, with the
// token's last backslash on the way; the files of the directory met last are passed over a run
// of lines at a time (ScanFilesIn). Any other piece (one that a block's end cuts, one longer
// than the read limit, one whose token ends before its line, the text's last without its LF)
// is cut as fgets cuts it, and copied where it spans two blocks. The first Ctrl-Z is looked
// for only in the bytes that such a piece takes: a line found whole holds none.
#include "platform.h"
#include "scan.h"
#include "textread.h"

// The block with room for the NUL after its text.
#define TEXT_BLOCK_ROOM (TEXT_READ_BLOCK + 16)

// 1 for the characters that a line's leading delimiters are: the delimiters but NUL, which
// ends the line's text.
static int isLeadingDelimiter(char c)
{
    const unsigned int uControls = 1u << '\t' | 1u << '\n' | 1u << '\f' | 1u << '\r';
    unsigned int u = (unsigned char)c;

    return u < 32 ? (int)(uControls >> u & 1) : u == ' ' || u == ',' || u == ';';
}

const char* TextLineAfterToken(const struct TextReader* pReader, const char* pLine, const char* pEnd)
{
    const char* pLook = pEnd + 1;
    const size_t cbLeft = pReader->cbText - (size_t)(pLook - pReader->block);
    const char* pLF;

    // A NUL ends the line's text and its token; a control character other than the
    // delimiters belongs to the token, and a Ctrl-Z ends the text.
    if (*pEnd != '\0' && !isLeadingDelimiter(*pEnd))
        return NULL;
    // The piece's 259 characters span 260 bytes at most, where a CR LF pair ends it.
    pLF = ScanLineEnd(pReader->iScan, pLook, cbLeft < (size_t)(pLine + 260 - pLook) ? cbLeft : (size_t)(pLine + 260 - pLook));
    if (pLF == NULL || *pLF != '\n' || !ScanWholePiece(pLine, pLF))
        return NULL;
    return pLF + 1;
}

int TextOpenRead(struct TextReader* pReader, const struct TextPath* pPath)
{
    char* pMemory;

    pReader->fh = TextOpen(pPath, _O_RDONLY);
    pReader->iScan = pReader->fh == -1 ? SCAN_PORTABLE : ScanMode();
    pReader->iNext = 0;
    pReader->cbText = 0;
    pReader->bHeldCR = 0;
    pReader->bEnded = 0;
    pReader->cBlocks = 0;
    pReader->block = NULL;
    if (pReader->fh == -1)
        return -1;
    pMemory = (char*)malloc(TEXT_BLOCK_ROOM);
    if (pMemory == NULL) {
        _close(pReader->fh);
        pReader->fh = -1;
        return -2;
    }
    pReader->block = pMemory;
    pReader->block[0] = '\0';
    return 0;
}

void TextCloseRead(struct TextReader* pReader)
{
    _close(pReader->fh);
    free(pReader->block);
    pReader->fh = -1;
    pReader->block = NULL;
}

// The next block of the file's bytes, with no CR LF pair split at its end: 1 when read (it
// may hold nothing, when a CR alone was held back), 0 when no more text comes, -1 when the
// read fails.
static int FillBlock(struct TextReader* pReader)
{
    char* pBlock = pReader->block;
    size_t cbFrom = 0;
    size_t cb;
    int cbRead;

    if (pReader->bEnded)
        return 0;
    if (pReader->bHeldCR) {
        pBlock[0] = '\r';
        cbFrom = 1;
        pReader->bHeldCR = 0;
    }
    cbRead = _read(pReader->fh, pBlock + cbFrom, (unsigned int)(TEXT_READ_BLOCK - cbFrom));
    if (cbRead < 0) {
        pReader->bEnded = 1;
        pReader->iNext = pReader->cbText = 0;
        pBlock[0] = '\0';
        return -1;
    }
    if (cbRead == 0)
        pReader->bEnded = 1;
    else
        pReader->cBlocks++;
    cb = cbFrom + (size_t)cbRead;
    // A CR at the block's end may be the first half of a pair: the next read tells.
    if (cb > 0 && pBlock[cb - 1] == '\r' && !pReader->bEnded) {
        pReader->bHeldCR = 1;
        --cb;
    }
    pBlock[cb] = '\0';
    pReader->iNext = 0;
    pReader->cbText = cb;
    return 1;
}

// The bytes of the text from the next one on, up to cbLook of them, that the next piece may
// take: the text ends at the first Ctrl-Z among them, where there is one.
static size_t textAhead(struct TextReader* pReader, size_t cbLook)
{
    size_t cbLeft = pReader->cbText - pReader->iNext;
    const char* pCtrlZ;

    if (cbLook > cbLeft)
        cbLook = cbLeft;
    pCtrlZ = ScanByte(pReader->iScan, pReader->block + pReader->iNext, cbLook, 26);
    if (pCtrlZ == NULL)
        return cbLook;
    pReader->cbText = (size_t)(pCtrlZ - pReader->block);
    pReader->block[pReader->cbText] = '\0';
    pReader->bEnded = 1;
    pReader->bHeldCR = 0;
    return pReader->cbText - pReader->iNext;
}

// ---- pieces as fgets cuts them ----------------------------------------------------------

// The next piece when it lies wholly in the block and ends with its LF: the CR of a CR LF
// pair made the LF, the piece handed out in place and passed over. Null when it does not.
static const char* pieceInBlock(struct TextReader* pReader, size_t cbRoom, size_t* pcb)
{
    char* pFrom = pReader->block + pReader->iNext;
    // The pair CR LF is one byte of the text: the LF is looked for one byte further than
    // the room.
    size_t cbLook = textAhead(pReader, cbRoom + 1);
    char* pLF = (char*)ScanByte(pReader->iScan, pFrom, cbLook, '\n');
    size_t cbRaw;

    if (pLF == NULL)
        return NULL;
    cbRaw = (size_t)(pLF - pFrom) + 1;
    if (cbRaw >= 2 && pLF[-1] == '\r') {
        pLF[-1] = '\n';
        *pcb = cbRaw - 1;
    } else if (cbRaw <= cbRoom) {
        *pcb = cbRaw;
    } else {
        return NULL;   // the LF does not fit: the piece ends before it
    }
    pReader->iNext += cbRaw;
    return pFrom;
}

// The next piece copied into s, NUL-terminated, from as many blocks as it spans; its
// length, 0 at the end of the text, -1 when a read fails.
static long copyPiece(struct TextReader* pReader, char* s, size_t cbRoom)
{
    size_t cbGot = 0;

    while (cbGot < cbRoom) {
        const char* pFrom = pReader->block + pReader->iNext;
        size_t cbWant = cbRoom - cbGot;
        size_t cbLeft = textAhead(pReader, cbWant + 1);
        size_t cbTake;
        const char* pLF;
        if (cbLeft == 0) {
            int rc = FillBlock(pReader);
            if (rc < 0)
                return -1;
            if (rc == 0)
                break;
            continue;
        }
        // Only the CR just before an LF can be a pair's.
        pLF = ScanByte(pReader->iScan, pFrom, cbLeft, '\n');
        if (pLF != NULL) {
            size_t cbRaw = (size_t)(pLF - pFrom) + 1;
            int bPair = cbRaw >= 2 && pLF[-1] == '\r';
            size_t cbPiece = bPair ? cbRaw - 1 : cbRaw;
            if (cbPiece <= cbWant) {
                memcpy(s + cbGot, pFrom, cbPiece);
                if (bPair)
                    s[cbGot + cbPiece - 1] = '\n';
                cbGot += cbPiece;
                pReader->iNext += cbRaw;
                break;
            }
            // The LF does not fit: the piece ends before it.
        }
        cbTake = cbLeft < cbWant ? cbLeft : cbWant;
        memcpy(s + cbGot, pFrom, cbTake);
        cbGot += cbTake;
        pReader->iNext += cbTake;
    }
    s[cbGot] = '\0';
    return (long)cbGot;
}

// The piece of fgets(s, count, fp), in the block where it lies there whole, else copied into
// s; its length in *pcb. Null at the end of the text, and when a read fails.
static const char* readPiece(struct TextReader* pReader, char* s, int count, size_t* pcb)
{
    const char* pPiece;
    long cbGot;

    if (count < 2)
        return NULL;
    if (pReader->iNext == pReader->cbText && FillBlock(pReader) <= 0)
        return NULL;
    pPiece = pieceInBlock(pReader, (size_t)count - 1, pcb);
    if (pPiece != NULL)
        return pPiece;
    cbGot = copyPiece(pReader, s, (size_t)count - 1);
    if (cbGot <= 0)
        return NULL;
    *pcb = (size_t)cbGot;
    return s;
}

char* TextReadLine(struct TextReader* pReader, char* s, int count)
{
    size_t cb;
    const char* pPiece = readPiece(pReader, s, count, &cb);

    if (pPiece == NULL)
        return NULL;
    if (pPiece != s) {
        memcpy(s, pPiece, cb);
        s[cb] = '\0';
    }
    return s;
}

int TextReadToken(struct TextReader* pReader, char* s, struct TextToken* pToken)
{
    size_t cb;
    const char* pPiece = readPiece(pReader, s, 260, &cb);
    const char* pEnd;

    if (pPiece == NULL)
        return 0;
    pEnd = pPiece + cb;
    while (pPiece < pEnd && isLeadingDelimiter(*pPiece))
        pPiece++;
    pToken->pToken = pPiece;
    pToken->pTokenEnd = ScanToken(pPiece, (size_t)(pEnd - pPiece), '\\', &pToken->pLast);
    return 1;
}
