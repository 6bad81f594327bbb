// Text files of the library: binary blocks on the file side, the run-time's text mode on the
// caller's side.
#include "platform.h"
#include "scan.h"
#include "textfile.h"

int TextOpen(const struct TextPath* pPath, int oflag)
{
    if (pPath->pszName != NULL)
        return _open(pPath->pszName, oflag | _O_BINARY);
    if (pPath->pwszName != NULL)
        return _wopen(pPath->pwszName, oflag | _O_BINARY);
    return -1;
}

int TextCreate(const struct TextPath* pPath)
{
    const int oflag = _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY;

    if (pPath->pszName != NULL)
        return _open(pPath->pszName, oflag, _S_IREAD | _S_IWRITE);
    if (pPath->pwszName != NULL)
        return _wopen(pPath->pwszName, oflag, _S_IREAD | _S_IWRITE);
    return -1;
}

int TextRemove(const struct TextPath* pPath)
{
    if (pPath->pszName != NULL)
        return _unlink(pPath->pszName);
    if (pPath->pwszName != NULL)
        return _wunlink(pPath->pwszName);
    return -1;
}

long ReadAll(int fh, char* pData, size_t cb)
{
    size_t cbDone = 0;

    while (cbDone < cb) {
        size_t cbLeft = cb - cbDone;
        unsigned int cbPiece = cbLeft > 0x10000000u ? 0x10000000u : (unsigned int)cbLeft;
        int cbRead = _read(fh, pData + cbDone, cbPiece);
        if (cbRead < 0)
            return -1;
        if (cbRead == 0)
            break;
        cbDone += (size_t)cbRead;
    }
    return (long)cbDone;
}

int WriteAll(int fh, const char* pData, size_t cb)
{
    while (cb > 0) {
        unsigned int cbPiece = cb > TEXT_BLOCK ? TEXT_BLOCK : (unsigned int)cb;
        if (_write(fh, pData, cbPiece) != (int)cbPiece)
            return -1;
        pData += cbPiece;
        cb -= cbPiece;
    }
    return 0;
}

int WriteAllFromEnd(int fh, const char* pData, size_t cb)
{
    size_t end = cb;

    while (end > 0) {
        size_t start = (end - 1) / TEXT_BACK_PIECE * TEXT_BACK_PIECE;
        if (_lseek(fh, (long)start, SEEK_SET) != (long)start ||
            _write(fh, pData + start, (unsigned int)(end - start)) != (int)(end - start))
            return -1;
        end = start;
    }
    return 0;
}

size_t TextLength(int iMode, const char* pData, size_t cb)
{
    const char* pCtrlZ = ScanByte(iMode, pData, cb, 26);

    return pCtrlZ != NULL ? (size_t)(pCtrlZ - pData) : cb;
}

char* TextCutLine(int iMode, char** ppNext, const char* pEnd, size_t* pcb)
{
    char* pLine = *ppNext;
    char* pLF = (char*)ScanByte(iMode, pLine, (size_t)(pEnd - pLine), '\n');
    char* pCut;

    if (pLF == NULL) {
        *ppNext = NULL;
        *pcb = (size_t)(pEnd - pLine);
        return pLine;
    }
    pCut = pLF > pLine && pLF[-1] == '\r' ? pLF - 1 : pLF;   // a pair ends the line at its CR
    *pCut = '\0';
    *ppNext = pLF + 1;
    *pcb = (size_t)(pCut - pLine);
    return pLine;
}

void TextUncut(int iMode, char* pText, size_t cb)
{
    char* pEnd = pText + cb;
    char* pCut;

    while ((pCut = (char*)ScanByte(iMode, pText, (size_t)(pEnd - pText), '\0')) != NULL) {
        *pCut = pCut[1] == '\n' ? '\r' : '\n';
        pText = pCut + 1;
    }
}

unsigned long long TextSize(int iMode, const char* pText, size_t cb)
{
    unsigned long long cbFile = cb;
    const char* pEnd = pText + cb;
    const char* pLF;

    while ((pLF = ScanByte(iMode, pText, (size_t)(pEnd - pText), '\n')) != NULL) {
        ++cbFile;
        pText = pLF + 1;
    }
    return cbFile;
}

int TextOpenRead(struct TextReader* pReader, const struct TextPath* pPath)
{
    pReader->fh = TextOpen(pPath, _O_RDONLY);
    pReader->iScan = pReader->fh == -1 ? SCAN_PORTABLE : ScanMode();
    pReader->iNext = 0;
    pReader->cbText = 0;
    pReader->bHeldCR = 0;
    pReader->bEnded = 0;
    return pReader->fh == -1 ? -1 : 0;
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
    cbRead = _read(pReader->fh, pBlock + cbFrom, (unsigned int)(TEXT_BLOCK - cbFrom));
    if (cbRead < 0) {
        pReader->bEnded = 1;
        pReader->iNext = pReader->cbText = 0;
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
    pBlock[cb] = '\0';
    pReader->iNext = 0;
    pReader->cbText = cb;
    return 1;
}

// The next piece when it lies wholly in the block and ends with its LF: the CR of a CR LF
// pair made the LF, the piece handed out in place and passed over. Null when it does not.
// With ppTokenEnd, the first token of the piece is found in the same pass: its end goes to
// *ppTokenEnd and its last backslash to *ppLast, and the LF is looked for from the token's
// end, since the LF ends a token too. Where the piece starts with the prefix and a backslash,
// the token is scanned from there on.
static const char* pieceInBlock(struct TextReader* pReader, size_t cbRoom, size_t* pcb, struct TextPrefix* pPrefix,
                                const char** ppTokenEnd, const char** ppLast)
{
    char* pFrom = pReader->block + pReader->iNext;
    size_t cbLeft = pReader->cbText - pReader->iNext;
    // The pair CR LF is one byte of the text: the LF is looked for one byte further than
    // the room.
    size_t cbLook = cbLeft < cbRoom + 1 ? cbLeft : cbRoom + 1;
    const char* pAfterToken = pFrom;
    char* pLF;
    size_t cbRaw;

    if (ppTokenEnd != NULL) {
        const char* pTokenRest = pFrom;
        const char* pPrefixEnd = NULL;
        if (pPrefix->cb > 0 && pPrefix->cb < cbLook && pFrom[pPrefix->cb] == '\\' &&
            ScanSame(pReader->iScan, pFrom, pPrefix->psz, pPrefix->cb)) {
            pPrefixEnd = pFrom + pPrefix->cb;
            pTokenRest = pPrefixEnd + 1;
            pPrefix->bFound = 1;
        }
        pAfterToken = ScanToken(pReader->iScan, pTokenRest, cbLook - (size_t)(pTokenRest - pFrom), '\\', ppLast);
        if (*ppLast == NULL)
            *ppLast = pPrefixEnd;
        *ppTokenEnd = pAfterToken;
    }
    // A line's token mostly ends at its line end: an LF, or the CR of a pair.
    if (pAfterToken < pFrom + cbLook && *pAfterToken == '\n')
        pLF = (char*)pAfterToken;
    else if (pAfterToken + 1 < pFrom + cbLook && pAfterToken[1] == '\n')
        pLF = (char*)pAfterToken + 1;
    else
        pLF = (char*)ScanByte(pReader->iScan, pAfterToken, cbLook - (size_t)(pAfterToken - pFrom), '\n');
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

// The piece of TextReadPiece, with its token when ppTokenEnd is given.
static const char* readPiece(struct TextReader* pReader, char* s, int count, size_t* pcb,
                             struct TextPrefix* pPrefix, const char** ppTokenEnd, const char** ppLast)
{
    const char* pPiece;
    long cbGot;

    if (pPrefix != NULL)
        pPrefix->bFound = 0;
    if (count < 2)
        return NULL;
    if (pReader->iNext == pReader->cbText && FillBlock(pReader) <= 0)
        return NULL;
    pPiece = pieceInBlock(pReader, (size_t)count - 1, pcb, pPrefix, ppTokenEnd, ppLast);
    if (pPiece != NULL)
        return pPiece;
    cbGot = copyPiece(pReader, s, (size_t)count - 1);
    if (cbGot <= 0)
        return NULL;
    *pcb = (size_t)cbGot;
    if (ppTokenEnd != NULL)
        *ppTokenEnd = ScanToken(pReader->iScan, s, (size_t)cbGot, '\\', ppLast);
    return s;
}

const char* TextReadPiece(struct TextReader* pReader, char* s, int count, size_t* pcb)
{
    return readPiece(pReader, s, count, pcb, NULL, NULL, NULL);
}

const char* TextReadToken(struct TextReader* pReader, char* s, int count, size_t* pcb, struct TextPrefix* pPrefix,
                          const char** ppTokenEnd, const char** ppLast)
{
    return readPiece(pReader, s, count, pcb, pPrefix, ppTokenEnd, ppLast);
}

char* TextReadLine(struct TextReader* pReader, char* s, int count)
{
    size_t cb;
    const char* pPiece = TextReadPiece(pReader, s, count, &cb);

    if (pPiece == NULL)
        return NULL;
    if (pPiece != s) {
        memcpy(s, pPiece, cb);
        s[cb] = '\0';
    }
    return s;
}

void TextCloseRead(struct TextReader* pReader)
{
    _close(pReader->fh);
    pReader->fh = -1;
}

char* TextPutLine(int iMode, char* pOut, const char* pText, size_t cb)
{
    size_t i;

    if (ScanByte(iMode, pText, cb, '\n') == NULL) {   // as a file's line always is
        memcpy(pOut, pText, cb);
        pOut += cb;
    } else {
        for (i = 0; i < cb; i++) {
            if (pText[i] == '\n')
                *pOut++ = '\r';
            *pOut++ = pText[i];
        }
    }
    *pOut++ = '\r';
    *pOut++ = '\n';
    return pOut;
}
