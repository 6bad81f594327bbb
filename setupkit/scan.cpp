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

// ---- portable forms ----------------------------------------------------------------------

// 1 when one of the bytes of w is zero: the borrow of the subtraction reaches its high bit.
static int wordHasZero(size_t w)
{
    const size_t ones = (size_t)-1 / 255;

    return ((w - ones) & ~w & ones * 128) != 0;
}

static const char* byteIn(const char* p, size_t n, int c)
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

static const char* lastByteIn(const char* p, size_t n, int c)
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

static const char* tokenEndIn(const char* p, size_t n)
{
    const char* pEnd = p + n;

    while (pEnd - p >= 4 && (isDelimiter((unsigned char)p[0]) | isDelimiter((unsigned char)p[1]) |
                             isDelimiter((unsigned char)p[2]) | isDelimiter((unsigned char)p[3])) == 0)
        p += 4;
    while (p < pEnd && !isDelimiter((unsigned char)*p))
        p++;
    return p;
}

static size_t lengthOf(const char* psz)
{
    const char* p = psz;

    while (*p != '\0')
        p++;
    return (size_t)(p - psz);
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

SCAN_SSE2_FUNCTION static const char* byteInSse2(const char* p, size_t n, int c)
{
    const char* pEnd = p + n;
    const ScanBlock vc = blockOf((char)c);
    unsigned int m;

    if (n < 16)
        return byteIn(p, n, c);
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

SCAN_SSE2_FUNCTION static const char* lastByteInSse2(const char* p, size_t n, int c)
{
    const char* q = p + n;
    const ScanBlock vc = blockOf((char)c);
    unsigned int m;

    if (n < 16)
        return lastByteIn(p, n, c);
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
SCAN_SSE2_INLINE unsigned int delimitersOf(const char* p)
{
    const ScanBlock v = blockAt(p);
    ScanBlock a = (ScanBlock)(v == blockOf('\0')) | (ScanBlock)(v == blockOf(' '));
    ScanBlock b = (ScanBlock)(v == blockOf(',')) | (ScanBlock)(v == blockOf(';'));
    ScanBlock d = (ScanBlock)(v == blockOf('\t')) | (ScanBlock)(v == blockOf('\n'));
    ScanBlock e = (ScanBlock)(v == blockOf('\f')) | (ScanBlock)(v == blockOf('\r'));

    return bitsOf((a | b) | (d | e));
}

SCAN_SSE2_FUNCTION static const char* tokenEndInSse2(const char* p, size_t n)
{
    const char* pEnd = p + n;
    unsigned int m;

    if (n < 16)
        return tokenEndIn(p, n);
    for (; pEnd - p >= 16; p += 16) {
        m = delimitersOf(p);
        if (m != 0)
            return p + __builtin_ctz(m);
    }
    if (p == pEnd)
        return pEnd;
    m = delimitersOf(pEnd - 16);
    return m != 0 ? pEnd - 16 + __builtin_ctz(m) : pEnd;
}

// The aligned blocks that hold the string are read whole: bytes beyond its terminator, but
// never beyond the 16-byte block of the terminator, and so never on another page. The address
// sanitizer would take them for an overflow.
SCAN_SSE2_FUNCTION __attribute__((no_sanitize_address)) static size_t lengthOfSse2(const char* psz)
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

// ---- the scans ---------------------------------------------------------------------------

const char* ScanByte(int iMode, const char* p, size_t n, int c)
{
    return iMode == SCAN_SSE2 ? byteInSse2(p, n, c) : byteIn(p, n, c);
}

const char* ScanLastByte(int iMode, const char* p, size_t n, int c)
{
    return iMode == SCAN_SSE2 ? lastByteInSse2(p, n, c) : lastByteIn(p, n, c);
}

const char* ScanTokenEnd(int iMode, const char* p, size_t n)
{
    return iMode == SCAN_SSE2 ? tokenEndInSse2(p, n) : tokenEndIn(p, n);
}

size_t ScanLength(int iMode, const char* psz)
{
    return iMode == SCAN_SSE2 ? lengthOfSse2(psz) : lengthOf(psz);
}
