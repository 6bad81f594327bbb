// The byte scans of the library's text, in an SSE2 form and a portable form each.
//
// The SSE2 forms are compiled for SSE2 function by function, so that the rest of the 32-bit
// library runs on any x86; they test 16 bytes at a time (64 while nothing is found, for the
// long runs of a block), with unaligned loads that keep within the bytes given: the last 16
// bytes are loaded once more from the end, where the bytes tried already are known to hold
// nothing. Fewer than 16 bytes are tried one by one. The portable forms test a machine word at
// a time where they can.
#include "platform.h"
#include "scan.h"

#define SCAN_SSE2_FUNCTION __attribute__((target("sse2")))
#define SCAN_SSE2_INLINE __attribute__((target("sse2"), always_inline)) inline

// 16 bytes in an SSE2 register, in the compiler's own vector type: the comparisons of two
// give 0 or -1 per byte, and the SSE2 instruction pmovmskb takes one bit from each byte.
typedef char ScanBlock __attribute__((vector_size(16)));

int ScanMode(void)
{
    return ProcessorHasSse2() ? SCAN_SSE2 : SCAN_PORTABLE;
}

// The two forms of each scan are called from the header's inline Scan functions, which
// choose by the mode, so that a scan costs one call.

// ---- portable forms ----------------------------------------------------------------------

// 1 when one of the bytes of w is zero: the borrow of the subtraction reaches its high bit.
static int wordHasZero(size_t w)
{
    const size_t ones = (size_t)-1 / 255;

    return ((w - ones) & ~w & ones * 128) != 0;
}

const char* ScanBytePortable(const char* p, size_t n, int c)
{
    const char* pEnd = p + n;
    const size_t pattern = (size_t)-1 / 255 * (unsigned char)c;

    while ((size_t)(pEnd - p) >= sizeof(size_t)) {
        size_t w;
        memcpy(&w, p, sizeof w);
        if (wordHasZero(w ^ pattern))
            break;
        p += sizeof w;
    }
    for (; p < pEnd; p++) {
        if (*p == (char)c)
            return p;
    }
    return NULL;
}

// A byte at a time: it serves only the lines whose token ends before the line does.
const char* ScanLineEndPortable(const char* p, size_t n)
{
    const char* pEnd = p + n;

    for (; p < pEnd; p++) {
        if (*p == '\n' || *p == 26)
            return p;
    }
    return NULL;
}

const char* ScanLastBytePortable(const char* p, size_t n, int c)
{
    const char* q = p + n;
    const size_t pattern = (size_t)-1 / 255 * (unsigned char)c;

    while ((size_t)(q - p) >= sizeof(size_t)) {
        size_t w;
        memcpy(&w, q - sizeof w, sizeof w);
        if (wordHasZero(w ^ pattern))
            break;
        q -= sizeof w;
    }
    while (q > p) {
        if (*--q == (char)c)
            return q;
    }
    return NULL;
}

// 1 for the delimiters " ,;\t\n\f\r" and NUL, else 0.
static int isDelimiter(unsigned char c)
{
    static const unsigned char delimiters[64] = {
        1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 0,   // NUL, \t \n, \f \r
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,   // space, comma
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,   // semicolon
    };
    return c < 64 ? delimiters[c] : 0;
}

static const char* tokenEndPortable(const char* p, size_t n)
{
    const char* pEnd = p + n;

    while (pEnd - p >= 4 && (isDelimiter((unsigned char)p[0]) | isDelimiter((unsigned char)p[1]) |
                             isDelimiter((unsigned char)p[2]) | isDelimiter((unsigned char)p[3])) == 0)
        p += 4;
    while (p < pEnd && !isDelimiter((unsigned char)*p))
        p++;
    return p;
}

const char* ScanTokenPortable(const char* p, size_t n, int c, const char** ppLast)
{
    const char* pEnd = tokenEndPortable(p, n);

    *ppLast = ScanLastBytePortable(p, (size_t)(pEnd - p), c);
    return pEnd;
}

int ScanSamePortable(const char* a, const char* b, size_t n)
{
    for (; n >= sizeof(size_t); a += sizeof(size_t), b += sizeof(size_t), n -= sizeof(size_t)) {
        size_t wa;
        size_t wb;
        memcpy(&wa, a, sizeof wa);
        memcpy(&wb, b, sizeof wb);
        if (wa != wb)
            return 0;
    }
    for (; n > 0; a++, b++, n--) {
        if (*a != *b)
            return 0;
    }
    return 1;
}

size_t ScanLengthPortable(const char* psz)
{
    const char* p = psz;

    while (*p != '\0')
        p++;
    return (size_t)(p - psz);
}

// 1 for the bytes that may end a token (ScanCandidate): those up to the space, the comma and the semicolon.
static int isCandidate(unsigned char c)
{
    return c <= ' ' || c == ',' || c == ';';
}

const char* ScanCandidatePortable(const char* p, size_t n, const char** ppLast)
{
    const char* pEnd = p + n;
    const char* pLast = NULL;

    for (; p < pEnd && !isCandidate((unsigned char)*p); p++) {
        if (*p == '\\')
            pLast = p;
    }
    *ppLast = pLast;
    return p;
}

// A piece of 259 characters spans 260 bytes at most, where a CR LF pair ends it: the name of
// a file that ScanFilesIn passes over, from the end of the directory and its backslash, ends
// with an LF at most 259 bytes after the line's start, or 258 where no CR goes before it. A
// backslash after a delimiter of the name lies beyond the token.
const char* ScanFilesInPortable(const char* p, const char* pEnd, const char* pDir, size_t cbDir)
{
    for (;;) {
        const char* pLimit = pEnd - p > 260 ? p + 260 : pEnd;
        const char* q;
        int bCut = 0;   // a delimiter has ended the token
        if ((size_t)(pEnd - p) <= cbDir + 1 || !ScanSamePortable(p, pDir, cbDir) || p[cbDir] != '\\')
            return p;
        for (q = p + cbDir + 1; q < pLimit && *q != '\n' && *q != 26 && (*q != '\\' || bCut); q++)
            bCut |= isDelimiter((unsigned char)*q);
        if (q == pLimit || *q != '\n' || !ScanWholePiece(p, q))
            return p;
        p = q + 1;
    }
}

void ScanLineEndsPortable(const char* p, size_t cPieces, unsigned int* pLineEnds)
{
    size_t cWords = 2 * cPieces;

    for (size_t w = 0; w < cWords; w++, p += 32) {
        unsigned int uLineEnds = 0;
        for (unsigned int k = 0; k < 32; k++)
            uLineEnds |= (unsigned int)(p[k] == '\n') << k;
        pLineEnds[w] = uLineEnds;
    }
}

size_t ScanTextEndPortable(const char* p, size_t n, size_t* pcLineEnds)
{
    size_t cLineEnds = 0;
    size_t i;

    for (i = 0; i < n && p[i] != '\0' && p[i] != 26; i++)
        cLineEnds += p[i] == '\n';
    *pcLineEnds = cLineEnds;
    return i;
}

void ScanSumWordsPortable(unsigned int* pSums, const char* p, size_t cb)
{
    unsigned int uA = pSums[0];
    unsigned int uB = pSums[1];
    size_t i;

    // The words as the processor reads them: both builds run little-endian.
    for (i = 0; i + 4 <= cb; i += 4) {
        unsigned int w;
        memcpy(&w, p + i, 4);
        uA += w;
        uB += uA;
    }
    if (i < cb) {
        unsigned int w = 0;
        for (size_t k = 0; i + k < cb; ++k)
            w |= (unsigned int)(unsigned char)p[i + k] << (8 * k);
        uA += w;
        uB += uA;
    }
    pSums[0] = uA;
    pSums[1] = uB;
}

// ---- SSE2 forms --------------------------------------------------------------------------

SCAN_SSE2_INLINE ScanBlock blockAt(const char* p)
{
    ScanBlock v;

    memcpy(&v, p, sizeof v);
    return v;
}

SCAN_SSE2_INLINE ScanBlock blockOf(char c)
{
    ScanBlock v = {c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c};

    return v;
}

// One bit per byte of v, set where the byte is not 0.
SCAN_SSE2_INLINE unsigned int bitsOf(ScanBlock v)
{
    return (unsigned int)__builtin_ia32_pmovmskb128(v);
}

// One bit per byte of the 16 at p: those equal to the byte of vc.
SCAN_SSE2_INLINE unsigned int matchesOf(const char* p, ScanBlock vc)
{
    return bitsOf((ScanBlock)(blockAt(p) == vc));
}

SCAN_SSE2_FUNCTION const char* ScanByteSse2(const char* p, size_t n, int c)
{
    const char* pEnd = p + n;
    const ScanBlock vc = blockOf((char)c);
    unsigned int m;

    if (n < 16)
        return ScanBytePortable(p, n, c);
    while (pEnd - p >= 64) {
        ScanBlock a = (ScanBlock)(blockAt(p) == vc);
        ScanBlock b = (ScanBlock)(blockAt(p + 16) == vc);
        ScanBlock d = (ScanBlock)(blockAt(p + 32) == vc);
        ScanBlock e = (ScanBlock)(blockAt(p + 48) == vc);
        if (bitsOf((a | b) | (d | e)) != 0)
            break;
        p += 64;
    }
    for (; pEnd - p >= 16; p += 16) {
        m = matchesOf(p, vc);
        if (m != 0)
            return p + __builtin_ctz(m);
    }
    if (p == pEnd)
        return NULL;
    m = matchesOf(pEnd - 16, vc);
    return m != 0 ? pEnd - 16 + __builtin_ctz(m) : NULL;
}

// One bit per byte of the 16 at p: the LF and the Ctrl-Z, which differ in one bit, 0x10.
SCAN_SSE2_INLINE unsigned int lineEndsOf(const char* p)
{
    return bitsOf((ScanBlock)((blockAt(p) & blockOf((char)~0x10)) == blockOf('\n')));
}

SCAN_SSE2_FUNCTION const char* ScanLineEndSse2(const char* p, size_t n)
{
    const char* pEnd = p + n;
    unsigned int m;

    if (n < 16)
        return ScanLineEndPortable(p, n);
    for (; pEnd - p >= 16; p += 16) {
        m = lineEndsOf(p);
        if (m != 0)
            return p + __builtin_ctz(m);
    }
    if (p == pEnd)
        return NULL;
    m = lineEndsOf(pEnd - 16);
    return m != 0 ? pEnd - 16 + __builtin_ctz(m) : NULL;
}

SCAN_SSE2_FUNCTION const char* ScanLastByteSse2(const char* p, size_t n, int c)
{
    const char* q = p + n;
    const ScanBlock vc = blockOf((char)c);
    unsigned int m;

    if (n < 16)
        return ScanLastBytePortable(p, n, c);
    for (; q - p >= 16; q -= 16) {
        m = matchesOf(q - 16, vc);
        if (m != 0)
            return q - 16 + (31 - __builtin_clz(m));
    }
    if (q == p)
        return NULL;
    // The first 16 bytes, of which those from q on hold no c.
    m = matchesOf(p, vc) & ((1u << (q - p)) - 1);
    return m != 0 ? p + (31 - __builtin_clz(m)) : NULL;
}

// One bit per byte of the 16 at p: the delimiters and NUL.
SCAN_SSE2_INLINE unsigned int exactDelimitersOf(const char* p)
{
    const ScanBlock v = blockAt(p);
    ScanBlock a = (ScanBlock)(v == blockOf('\0')) | (ScanBlock)(v == blockOf(' '));
    ScanBlock b = (ScanBlock)(v == blockOf(',')) | (ScanBlock)(v == blockOf(';'));
    ScanBlock d = (ScanBlock)(v == blockOf('\t')) | (ScanBlock)(v == blockOf('\n'));
    ScanBlock e = (ScanBlock)(v == blockOf('\f')) | (ScanBlock)(v == blockOf('\r'));

    return bitsOf((a | b) | (d | e));
}

// One bit per byte of the 16 at p: the delimiters and NUL. The bytes up to the space, the
// comma and the semicolon are tried first, in fewer steps; only where one of them is there
// are the delimiters picked out exactly (the other control characters are none).
SCAN_SSE2_INLINE unsigned int delimitersOf(const char* p)
{
    typedef unsigned char Unsigned __attribute__((vector_size(16)));
    const ScanBlock v = blockAt(p);
    const Unsigned u = (Unsigned)v;
    const Unsigned space = {32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32};
    ScanBlock candidates = (ScanBlock)(u <= space) | (ScanBlock)(v == blockOf(',')) | (ScanBlock)(v == blockOf(';'));

    return bitsOf(candidates) != 0 ? exactDelimitersOf(p) : 0;
}

// Of the 16 bytes at p, with bits e of the bytes that end the scan and m of those it looks
// for: notes in *ppLastBlock and *pmLast the bits m has before the first end, and at an end
// sets *ppEnd to it and gives 1.
SCAN_SSE2_INLINE int noteBefore(const char* p, unsigned int e, unsigned int m,
                                const char** ppLastBlock, unsigned int* pmLast, const char** ppEnd)
{
    if (e != 0)
        m &= (1u << __builtin_ctz(e)) - 1;
    if (m != 0) {
        *ppLastBlock = p;
        *pmLast = m;
    }
    if (e == 0)
        return 0;
    *ppEnd = p + __builtin_ctz(e);
    return 1;
}

// Of the 64 bytes at p, with bits mLow of the first 32 and mHigh of the last 32 that it looks
// for: notes in *ppLastBlock and *pmLast the 32 that hold the last of them, and their bits,
// where there is one; which 32 hold it is picked without a branch.
SCAN_SSE2_INLINE void noteLastOf64(const char* p, unsigned int mLow, unsigned int mHigh, const char** ppLastBlock,
                                   unsigned int* pmLast)
{
    if ((mLow | mHigh) != 0) {
        const unsigned int uInHigh = 0u - (unsigned int)(mHigh != 0);
        *ppLastBlock = p + (uInHigh & 32);
        *pmLast = mHigh | (mLow & ~uInHigh);
    }
}

// The bits set in m.
SCAN_SSE2_INLINE unsigned int bitCount(unsigned int m)
{
    m = m - (m >> 1 & 0x55555555u);
    m = (m & 0x33333333u) + (m >> 2 & 0x33333333u);
    return ((m + (m >> 4)) & 0x0F0F0F0Fu) * 0x01010101u >> 24;
}

// The bytes among the 16 at p that may end a token (ScanCandidate), as bits, and the backslashes in
// *pBackslashes.
SCAN_SSE2_INLINE unsigned int classesOf(const char* p, unsigned int* pBackslashes)
{
    typedef unsigned char Unsigned __attribute__((vector_size(16)));
    const ScanBlock v = blockAt(p);
    const Unsigned space = {32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32};
    ScanBlock candidates = (ScanBlock)((Unsigned)v <= space) | (ScanBlock)(v == blockOf(',')) | (ScanBlock)(v == blockOf(';'));

    *pBackslashes = bitsOf((ScanBlock)(v == blockOf('\\')));
    return bitsOf(candidates);
}

SCAN_SSE2_FUNCTION const char* ScanCandidateSse2(const char* p, size_t n, const char** ppLast)
{
    const char* pEnd = p + n;
    const char* pLastBlock = NULL;   // the last bytes that held a backslash, and its bits there
    unsigned int mLast = 0;
    unsigned int c;
    unsigned int b;

    if (n < 16)
        return ScanCandidatePortable(p, n, ppLast);
    // 64 bytes at a time, as far as they reach, as two words of bits: the word that holds the
    // first candidate and the last backslash before it are picked without a branch on where
    // they lie, which the lengths of a list's lines would mispredict.
    for (; pEnd - p >= 64; p += 64) {
        unsigned int b1, b2, b3;
        unsigned int cLow = classesOf(p, &b) | classesOf(p + 16, &b1) << 16;
        unsigned int cHigh = classesOf(p + 32, &b2) | classesOf(p + 48, &b3) << 16;
        unsigned int bLow = b | b1 << 16;
        unsigned int bHigh = b2 | b3 << 16;
        if ((cLow | cHigh) != 0) {
            const unsigned int uHigh = 0u - (unsigned int)(cLow == 0);   // all ones: the candidate is in the high word
            const unsigned int k = (unsigned int)__builtin_ctz((cHigh & uHigh) | cLow);
            const unsigned int uBelow = (1u << k) - 1;
            const unsigned int mHigh = bHigh & uHigh & uBelow;
            const unsigned int mLow = bLow & (uHigh | uBelow);
            pEnd = p + (uHigh & 32) + k;
            noteLastOf64(p, mLow, mHigh, &pLastBlock, &mLast);
            goto found;
        }
        noteLastOf64(p, bLow, bHigh, &pLastBlock, &mLast);
    }
    for (;;) {
        // The last 16 bytes overlap those tried already, which hold no candidate; a backslash
        // among them is the last one found so far, or one before it.
        if (pEnd - p < 16) {
            if (p == pEnd)
                break;
            p = pEnd - 16;
        }
        c = classesOf(p, &b);
        if (noteBefore(p, c, b, &pLastBlock, &mLast, &pEnd))
            break;
        if (p + 16 == pEnd)
            break;
        p += 16;
    }
found:
    *ppLast = pLastBlock != NULL ? pLastBlock + (31 - __builtin_clz(mLast)) : NULL;
    return pEnd;
}

// 1 when the cbDir bytes at p are those at pDir: the last 32 first, then 32 at a time from the
// start, the differences gathered before one test (or, when they are fewer, 16 of pDir's
// buffer and of the line, the bits of the others passed over, or the first 16 and the last).
SCAN_SSE2_INLINE int sameDirectory(const char* p, const char* pDir, size_t cbDir)
{
    ScanBlock vDiffer;
    size_t k;

    if (cbDir < 16)
        return (~bitsOf((ScanBlock)(blockAt(p) == blockAt(pDir))) & ((1u << cbDir) - 1)) == 0;
    vDiffer = blockAt(p + cbDir - 16) ^ blockAt(pDir + cbDir - 16);
    if (cbDir < 32) {
        vDiffer |= blockAt(p) ^ blockAt(pDir);
    } else {
        vDiffer |= blockAt(p + cbDir - 32) ^ blockAt(pDir + cbDir - 32);
        for (k = 0; k + 32 < cbDir; k += 32)
            vDiffer |= (blockAt(p + k) ^ blockAt(pDir + k)) | (blockAt(p + k + 16) ^ blockAt(pDir + k + 16));
    }
    return bitsOf((ScanBlock)(vDiffer == blockOf('\0'))) == 0xFFFF;
}

// One bit per byte of the 16 at p: where the scan of a file's name stops, at an LF, a Ctrl-Z
// (which differs from the LF by one bit, 0x10, and is taken with it) or a backslash.
SCAN_SSE2_INLINE unsigned int nameStopsOf(const char* p)
{
    const ScanBlock v = blockAt(p);

    return bitsOf((ScanBlock)((v & blockOf((char)~0x10)) == blockOf('\n')) | (ScanBlock)(v == blockOf('\\')));
}

// 1 when a delimiter or NUL lies in the text from p to pEnd, else 0; 16 bytes at a time, the
// last load reaching up to 15 bytes beyond pEnd.
SCAN_SSE2_INLINE int delimiterIn(const char* p, const char* pEnd)
{
    for (; p < pEnd; p += 16) {
        unsigned int m = delimitersOf(p);
        if (pEnd - p < 16)
            m &= (1u << (pEnd - p)) - 1;
        if (m != 0)
            return 1;
    }
    return 0;
}

// A line of 259 characters, its CR LF, and 32 bytes of the name's last load beyond: the lines
// that start so far from the text's end are tried 16 bytes at a time, the others by the
// portable form.
#define SCAN_LINE_ROOM 304

SCAN_SSE2_FUNCTION const char* ScanFilesInSse2(const char* p, const char* pEnd, const char* pDir, size_t cbDir)
{
    const char* pLastStart;   // the last line's start that leaves the room

    if (pEnd - p < SCAN_LINE_ROOM)
        return ScanFilesInPortable(p, pEnd, pDir, cbDir);
    pLastStart = pEnd - SCAN_LINE_ROOM;
    do {
        const char* q = p + cbDir + 1;
        unsigned int m;
        if (!sameDirectory(p, pDir, cbDir) || p[cbDir] != '\\')
            return p;
        // The name: its first LF, backslash or Ctrl-Z, within the piece's 260 bytes, its first
        // 16 bytes alone, which short names are within, then 32 at a time.
        m = nameStopsOf(q);
        if (m == 0) {
            for (q += 16;; q += 32) {
                if (q - p > 259)
                    return p;
                m = nameStopsOf(q) | nameStopsOf(q + 16) << 16;
                if (m != 0)
                    break;
            }
        }
        q += __builtin_ctz(m);
        // A backslash after a delimiter of the name (a path with a space) lies beyond the
        // token: the line's end is looked for on from it.
        if (*q != '\n') {
            if (*q != '\\' || q - p > 259 || !delimiterIn(p + cbDir + 1, q))
                return p;
            q = ScanLineEndSse2(q, (size_t)(p + 260 - q));
            if (q == NULL || *q != '\n')
                return p;
        }
        // A line of up to 258 bytes before its LF is within the piece's 259 characters.
        if (q - p > 258 && !ScanWholePiece(p, q))
            return p;
        p = q + 1;
    } while (p <= pLastStart);
    return ScanFilesInPortable(p, pEnd, pDir, cbDir);
}

SCAN_SSE2_FUNCTION void ScanLineEndsSse2(const char* p, size_t cPieces, unsigned int* pLineEnds)
{
    const ScanBlock lf = blockOf('\n');

    for (size_t i = 0; i < cPieces; i++, p += 64, pLineEnds += 2) {
        pLineEnds[0] = bitsOf((ScanBlock)(blockAt(p) == lf)) | bitsOf((ScanBlock)(blockAt(p + 16) == lf)) << 16;
        pLineEnds[1] = bitsOf((ScanBlock)(blockAt(p + 32) == lf)) | bitsOf((ScanBlock)(blockAt(p + 48) == lf)) << 16;
    }
}

// 64 bytes at a time: the LFs counted where no NUL or Ctrl-Z is among them; the rest of the
// way, from the 64 bytes that hold one, in the portable form.
SCAN_SSE2_FUNCTION size_t ScanTextEndSse2(const char* p, size_t n, size_t* pcLineEnds)
{
    const ScanBlock lf = blockOf('\n');
    const ScanBlock nul = blockOf('\0');
    const ScanBlock ctrlZ = blockOf(26);
    size_t cLineEnds = 0;
    size_t i;

    for (i = 0; n - i >= 64; i += 64) {
        const ScanBlock a = blockAt(p + i);
        const ScanBlock b = blockAt(p + i + 16);
        const ScanBlock c = blockAt(p + i + 32);
        const ScanBlock d = blockAt(p + i + 48);
        const ScanBlock stops = ((ScanBlock)(a == nul) | (ScanBlock)(a == ctrlZ)) |
                                ((ScanBlock)(b == nul) | (ScanBlock)(b == ctrlZ)) |
                                ((ScanBlock)(c == nul) | (ScanBlock)(c == ctrlZ)) |
                                ((ScanBlock)(d == nul) | (ScanBlock)(d == ctrlZ));
        if (bitsOf(stops) != 0)
            break;
        cLineEnds += bitCount(bitsOf((ScanBlock)(a == lf)) | bitsOf((ScanBlock)(b == lf)) << 16) +
                     bitCount(bitsOf((ScanBlock)(c == lf)) | bitsOf((ScanBlock)(d == lf)) << 16);
    }
    size_t cRest;
    i += ScanTextEndPortable(p + i, n - i, &cRest);
    *pcLineEnds = cLineEnds + cRest;
    return i;
}

// Four words at a time, word 4k + l in lane l: each lane sums its words (S), and the sums of S
// after each block (T). Over N words, B grows by N times A as it was, and by the sum of each
// word times the number of words from it to the end, N - 4k - l: 4 T - l S in lane l. The
// bytes after the last whole block go as in the portable form.
SCAN_SSE2_FUNCTION void ScanSumWordsSse2(unsigned int* pSums, const char* p, size_t cb)
{
    typedef unsigned int Words __attribute__((vector_size(16)));
    const size_t cBlocks = cb / 16;
    Words vS = {0, 0, 0, 0};
    Words vT = {0, 0, 0, 0};

    for (size_t k = 0; k < cBlocks; ++k) {
        Words v;
        memcpy(&v, p + 16 * k, 16);
        vS += v;
        vT += vS;
    }
    const unsigned int uS = vS[0] + vS[1] + vS[2] + vS[3];
    const unsigned int uT = vT[0] + vT[1] + vT[2] + vT[3];
    pSums[1] += (unsigned int)(4 * cBlocks) * pSums[0] + 4 * uT - (vS[1] + 2 * vS[2] + 3 * vS[3]);
    pSums[0] += uS;
    ScanSumWordsPortable(pSums, p + 16 * cBlocks, cb - 16 * cBlocks);
}

// Up to 128 bytes in eight blocks whatever the length, without a branch on it: the first 64
// bytes as four blocks, each as far as the last 16 begin, and the last 64 as four blocks, each
// as far as the start; they cover every byte, some of them twice. A lookup of CountDir
// compares texts of any length, which a branch on it or a loop's end mispredicts: with one on
// the length up to 64 bytes and a loop beyond (which the directories of real lists, some 70
// bytes long, mostly took), the call on the shuffled real lists took 9% longer. A longer text
// is compared 32 bytes at a time, the differences gathered before one test, as a run's
// directory is.
SCAN_SSE2_FUNCTION int ScanSameSse2(const char* a, const char* b, size_t n)
{
    if (n < 16)
        return ScanSamePortable(a, b, n);
    if (n <= 128) {
        // The first 64 bytes and the last 64, each as far as the text reaches.
        const size_t iLast = n - 16;
        const size_t i1 = iLast < 16 ? iLast : 16;
        const size_t i2 = iLast < 32 ? iLast : 32;
        const size_t i3 = iLast < 48 ? iLast : 48;
        const size_t i4 = n < 64 ? 0 : n - 64;
        const size_t i5 = n < 48 ? 0 : n - 48;
        const size_t i6 = n < 32 ? 0 : n - 32;
        ScanBlock same = (ScanBlock)(blockAt(a) == blockAt(b)) & (ScanBlock)(blockAt(a + i1) == blockAt(b + i1)) &
                         (ScanBlock)(blockAt(a + i2) == blockAt(b + i2)) &
                         (ScanBlock)(blockAt(a + i3) == blockAt(b + i3));
        same &= (ScanBlock)(blockAt(a + i4) == blockAt(b + i4)) & (ScanBlock)(blockAt(a + i5) == blockAt(b + i5)) &
                (ScanBlock)(blockAt(a + i6) == blockAt(b + i6)) & (ScanBlock)(blockAt(a + iLast) == blockAt(b + iLast));
        return bitsOf(same) == 0xFFFF;
    }
    return sameDirectory(a, b, n);
}

// The aligned blocks that hold the string are read whole: bytes beyond its terminator, but
// never beyond the 16-byte block of the terminator, and so never on another page. The address
// sanitizer would take them for an overflow.
SCAN_SSE2_FUNCTION __attribute__((no_sanitize_address)) size_t ScanLengthSse2(const char* psz)
{
    const size_t cbMisaligned = (size_t)psz & 15;
    const ScanBlock* pBlock = (const ScanBlock*)(psz - cbMisaligned);
    const ScanBlock zero = blockOf('\0');
    unsigned int m = bitsOf((ScanBlock)(*pBlock == zero)) >> cbMisaligned;

    if (m != 0)
        return __builtin_ctz(m);
    for (;;) {
        ++pBlock;
        m = bitsOf((ScanBlock)(*pBlock == zero));
        if (m != 0)
            return (size_t)((const char*)pBlock - psz) + __builtin_ctz(m);
    }
}
