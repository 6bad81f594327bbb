// The block reader of CountDir's path lists.
//
// A line that lies wholly in the block, as nearly every line does, is found in the classes of
// its bytes (ScanClassify): the first candidate bits from its start give its first delimiter
// and its LF, a look at each byte telling a delimiter from another control character, and the
// backslash bits below the token's end its last backslash. The block's classes are made a
// section at a time, just ahead of the lines, so that they are made while the bytes are still
// in the caches. Any other piece (one that a block's end cuts, one longer than the read
// limit, the text's last without its LF) is cut as fgets cuts it, and copied where it spans
// two blocks.
#include "platform.h"
#include "scan.h"
#include "textread.h"

// Bytes of the block classified ahead of the line being taken.
#define TEXT_SECTION 4096

// The block and its two tables of classes in one allocation: the block with room for the NUL
// after its text and the zeros that fill its last 64 bytes.
#define TEXT_BLOCK_ROOM (TEXT_READ_BLOCK + 128)
#define TEXT_CLASS_WORDS (TEXT_BLOCK_ROOM / 32)

// 1 for the characters that a line's leading delimiters are: the delimiters but NUL, which
// ends the line's text.
static int isLeadingDelimiter(char c)
{
    return c != '\0' && TextIsDelimiter(c);
}

int TextOpenRead(struct TextReader* pReader, const struct TextPath* pPath)
{
    char* pMemory;

    pReader->fh = TextOpen(pPath, _O_RDONLY);
    pReader->iScan = pReader->fh == -1 ? SCAN_PORTABLE : ScanMode();
    pReader->iNext = 0;
    pReader->cbText = 0;
    pReader->cbClassified = 0;
    pReader->bHeldCR = 0;
    pReader->bEnded = 0;
    pReader->block = NULL;
    if (pReader->fh == -1)
        return -1;
    pMemory = (char*)malloc(TEXT_BLOCK_ROOM + 2 * TEXT_CLASS_WORDS * sizeof(unsigned int));
    if (pMemory == NULL) {
        _close(pReader->fh);
        pReader->fh = -1;
        return -2;
    }
    pReader->block = pMemory;
    pReader->pCandidates = (unsigned int*)(pMemory + TEXT_BLOCK_ROOM);
    pReader->pBackslashes = pReader->pCandidates + TEXT_CLASS_WORDS;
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

// The next block of the file's bytes, up to the first Ctrl-Z, with no CR LF pair split at its
// end: 1 when read (it may hold nothing, when a CR alone was held back), 0 when no more text
// comes, -1 when the read fails.
static int FillBlock(struct TextReader* pReader)
{
    char* pBlock = pReader->block;
    size_t cbFrom = 0;
    size_t cb;
    int cbRead;
    const char* pCtrlZ;

    if (pReader->bEnded)
        return 0;
    if (pReader->bHeldCR) {
        pBlock[0] = '\r';
        cbFrom = 1;
        pReader->bHeldCR = 0;
    }
    pReader->cbClassified = 0;
    cbRead = _read(pReader->fh, pBlock + cbFrom, (unsigned int)(TEXT_READ_BLOCK - cbFrom));
    if (cbRead < 0) {
        pReader->bEnded = 1;
        pReader->iNext = pReader->cbText = 0;
        pBlock[0] = '\0';
        return -1;
    }
    if (cbRead == 0)
        pReader->bEnded = 1;
    cb = cbFrom + (size_t)cbRead;
    pCtrlZ = ScanByte(pReader->iScan, pBlock + cbFrom, (size_t)cbRead, 26);
    if (pCtrlZ != NULL) {
        cb = (size_t)(pCtrlZ - pBlock);
        pReader->bEnded = 1;
    }
    // A CR at the block's end may be the first half of a pair: the next read tells.
    if (cb > 0 && pBlock[cb - 1] == '\r' && !pReader->bEnded) {
        pReader->bHeldCR = 1;
        --cb;
    }
    memset(pBlock + cb, 0, 64 - cb % 64);
    pReader->iNext = 0;
    pReader->cbText = cb;
    return 1;
}

// ---- pieces as fgets cuts them ----------------------------------------------------------

// The next piece when it lies wholly in the block and ends with its LF: the CR of a CR LF
// pair made the LF, the piece handed out in place and passed over. Null when it does not.
static const char* pieceInBlock(struct TextReader* pReader, size_t cbRoom, size_t* pcb)
{
    char* pFrom = pReader->block + pReader->iNext;
    size_t cbLeft = pReader->cbText - pReader->iNext;
    // The pair CR LF is one byte of the text: the LF is looked for one byte further than
    // the room.
    size_t cbLook = cbLeft < cbRoom + 1 ? cbLeft : cbRoom + 1;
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
        size_t cbLeft = pReader->cbText - pReader->iNext;
        size_t cbWant = cbRoom - cbGot;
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
        pLF = ScanByte(pReader->iScan, pFrom, cbLeft < cbWant + 1 ? cbLeft : cbWant + 1, '\n');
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
    pToken->pTokenEnd = ScanToken(pReader->iScan, pPiece, (size_t)(pEnd - pPiece), '\\', &pToken->pLast);
    return 1;
}

// ---- lines found in the classes -----------------------------------------------------------

// Classes for the bytes from the next line on, a section ahead, as far as the NUL after the
// text.
void TextClassifyAhead(struct TextReader* pReader)
{
    size_t cbAll = (pReader->cbText + 64) / 64 * 64;
    size_t cbTo = (pReader->iNext + TEXT_SECTION) / 64 * 64;

    if (cbTo > cbAll)
        cbTo = cbAll;
    if (cbTo <= pReader->cbClassified)
        return;
    ScanClassify(pReader->iScan, pReader->block + pReader->cbClassified, (cbTo - pReader->cbClassified) / 64,
                 pReader->pCandidates + pReader->cbClassified / 32, pReader->pBackslashes + pReader->cbClassified / 32);
    pReader->cbClassified = cbTo;
}

// The first delimiter at or after byte i, which a delimiter is known to follow within the
// classified bytes.
static size_t nextDelimiter(const struct TextReader* pReader, size_t i)
{
    for (;; ++i) {
        i = TextNextCandidate(pReader, i);
        if (TextIsDelimiter(pReader->block[i]))
            return i;
    }
}

int TextNextTokenAnyLine(struct TextReader* pReader, struct TextToken* pToken)
{
    const char* pBlock = pReader->block;
    const size_t iLine = pReader->iNext;
    size_t iFirst;   // the line's first delimiter
    size_t iLF;
    size_t iToken = iLine;
    size_t iEnd;
    size_t iLast;
    size_t i;

    // A piece of fgets holds at most 259 bytes of text: 260 of the file's where it ends with
    // CR LF. The classes reach that far, or to the text's end.
    if (iLine + 261 > pReader->cbClassified)
        TextClassifyAhead(pReader);
    i = TextNextCandidate(pReader, iLine);
    if (i >= pReader->cbText)
        return 0;   // the line goes on beyond the block's text
    // Mostly the first candidate is the line end, LF or CR LF.
    if (pBlock[i] == '\n') {
        iFirst = iLF = i;
    } else if (pBlock[i] == '\r' && pBlock[i + 1] == '\n') {
        iFirst = i;
        iLF = i + 1;
    } else {
        iFirst = (size_t)-1;
        for (;; i = TextNextCandidate(pReader, i + 1)) {
            if (i >= pReader->cbText || i > iLine + 259)
                return 0;   // beyond the block's text or beyond the limit
            if (pBlock[i] == '\n')
                break;
            if (iFirst == (size_t)-1 && TextIsDelimiter(pBlock[i]))
                iFirst = i;
        }
        iLF = i;
        if (iFirst == (size_t)-1)
            iFirst = iLF;
    }
    // The piece's text: its bytes up to the LF, a CR LF pair as one.
    if (iLF - iLine + 1 - (iLF > iLine && pBlock[iLF - 1] == '\r') > 259)
        return 0;
    iEnd = iFirst;
    if (iFirst == iLine && pBlock[iLine] != '\0') {
        while (iToken < iLF && isLeadingDelimiter(pBlock[iToken]))
            iToken++;
        iEnd = iToken == iLF ? iLF : nextDelimiter(pReader, iToken);
    }
    iLast = TextLastBackslash(pReader, iToken, iEnd);
    pToken->pToken = pBlock + iToken;
    pToken->pTokenEnd = pBlock + iEnd;
    pToken->pLast = iLast != (size_t)-1 ? pBlock + iLast : NULL;
    pReader->iNext = iLF + 1;
    return 1;
}
