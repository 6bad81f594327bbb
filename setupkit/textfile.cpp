// The whole-file text operations of the library: binary pieces on the file side, the
// run-time's text mode on the caller's side.
#include "platform.h"
#include "scan.h"
#include "textfile.h"

// The 8-bit name is taken first; when both names are null the result is -1 without a call to the
// run-time.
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
    // _O_EXCL with _O_CREAT makes the open fail when the name exists, so an existing file is never
    // overwritten.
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
        // At most 256 MiB a piece, so that the count also fits the int that _read returns.
        unsigned int cbPiece = cbLeft > 0x10000000u ? 0x10000000u : (unsigned int)cbLeft;
        int cbRead = _read(fh, pData + cbDone, cbPiece);
        if (cbRead < 0)
            return -1;
        // The file's end is no error: the caller sees it as a count below cb.
        if (cbRead == 0)
            break;
        cbDone += (size_t)cbRead;
    }
    return (long)cbDone;
}

int WriteAll(int fh, const char* pData, size_t cb)
{
    while (cb > 0) {
        unsigned int cbPiece = cb > TEXT_WRITE_PIECE ? TEXT_WRITE_PIECE : (unsigned int)cb;
        // A short write fails too, and what was written before it stays in the file.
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
        // Taking end - 1 keeps a multiple from giving an empty piece: 10000 bytes go as 8192 to
        // 9999, 4096 to 8191, then 0 to 4095.
        size_t start = (end - 1) / TEXT_BACK_PIECE * TEXT_BACK_PIECE;
        // Each write moves the file's place forward, so every piece needs its own seek.
        if (_lseek(fh, (long)start, SEEK_SET) != (long)start ||
            _write(fh, pData + start, (unsigned int)(end - start)) != (int)(end - start))
            return -1;
        end = start;
    }
    return 0;
}

unsigned long long TextSize(int iMode, const char* pText, size_t cb)
{
    unsigned long long cbFile = cb;
    const char* pEnd = pText + cb;
    const char* pLF;

    // A CR already before an LF is not discounted: "a\r\n" counts 4.
    while ((pLF = ScanByte(iMode, pText, (size_t)(pEnd - pText), '\n')) != NULL) {
        ++cbFile;
        pText = pLF + 1;
    }
    return cbFile;
}

char* TextPutLine(int iMode, char* pOut, const char* pText, size_t cb)
{
    size_t i;

    if (ScanByte(iMode, pText, cb, '\n') == NULL) {   // as a file's line always is
        memcpy(pOut, pText, cb);
        pOut += cb;
    } else {
        // "a\nb" becomes a CR LF b CR LF, 6 bytes; no NUL follows.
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
