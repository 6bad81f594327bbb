// The whole-file text operations of the library: binary pieces on the file side, the
// run-time's text mode on the caller's side.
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
        unsigned int cbPiece = cb > TEXT_WRITE_PIECE ? TEXT_WRITE_PIECE : (unsigned int)cb;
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

// Bytes of the text classified at a time while its lines are found.
#define TEXT_CUT_SECTION 4096

// The candidates of the classes of a text (its line ends and its NULs among them), one after
// another: a section's classes are made when its first candidate is asked for.
struct TextCandidates {
    int iMode;
    const char* pText;
    size_t cb;
    size_t iSection;   // where the classified section starts
    size_t iNext;      // where the next section starts
    size_t cWords;     // the section's words of bits
    size_t w;          // the word in hand
    unsigned int bits; // its candidates not yet given
    unsigned int aCandidates[TEXT_CUT_SECTION / 32];
    unsigned int aBackslashes[TEXT_CUT_SECTION / 32];
};

static void candidatesOf(TextCandidates* pc, int iMode, const char* pText, size_t cb)
{
    pc->iMode = iMode;
    pc->pText = pText;
    pc->cb = cb;
    pc->iSection = 0;
    pc->iNext = 0;
    pc->cWords = 0;
    pc->w = 0;
    pc->bits = 0;
}

// The place of the next candidate in *pi; 0 when there is none.
static inline int nextCandidate(TextCandidates* pc, size_t* pi)
{
    size_t i;

    while (pc->bits == 0) {
        if (pc->w + 1 < pc->cWords) {
            pc->bits = pc->aCandidates[++pc->w];
        } else if (pc->iNext < pc->cb) {
            size_t cbSection = pc->cb - pc->iNext < TEXT_CUT_SECTION ? pc->cb - pc->iNext : TEXT_CUT_SECTION;
            pc->iSection = pc->iNext;
            pc->iNext += TEXT_CUT_SECTION;
            pc->cWords = (cbSection + 63) / 64 * 2;
            ScanClassify(pc->iMode, pc->pText + pc->iSection, pc->cWords / 2, pc->aCandidates, pc->aBackslashes);
            pc->w = 0;
            pc->bits = pc->aCandidates[0];
        } else {
            return 0;
        }
    }
    i = pc->iSection + pc->w * 32 + (size_t)__builtin_ctz(pc->bits);
    pc->bits &= pc->bits - 1;
    if (i >= pc->cb)   // the classes of the last section reach past the text: no more
        return 0;
    *pi = i;
    return 1;
}

void TextLines(int iMode, const char* pText, size_t cb, void (*pfnLine)(void* pContext, size_t iFrom, size_t cbLine),
               void* pContext)
{
    TextCandidates candidates;
    size_t iLine = 0;
    size_t iEnd;
    size_t i;

    candidatesOf(&candidates, iMode, pText, cb);
    while (nextCandidate(&candidates, &i)) {
        if (pText[i] != '\n')
            continue;
        iEnd = i > iLine && pText[i - 1] == '\r' ? i - 1 : i;   // a pair ends the line at its CR
        if (iEnd > iLine)
            pfnLine(pContext, iLine, iEnd - iLine);
        iLine = i + 1;
    }
    if (cb > iLine)
        pfnLine(pContext, iLine, cb - iLine);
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
