// The byte scans of the library's text: the line end, the first Ctrl-Z, the end of a line's
// first token, the length of a string, the comparison of short texts, a text's end and its
// line ends, and the journals' checksum, each (but the token's end of the rare pieces,
// ScanToken) in two forms, one with SSE2 and one for any processor. An export takes
// ScanMode() once per call (a journal once) and hands it to every scan it makes: the SSE2 forms run only where the processor has
// said that it has SSE2. Every scan keeps within the bytes it is given, but for ScanLength,
// which reads whole aligned 16-byte blocks around the string. A module includes platform.h
// before this header.
#pragma once

#include <stddef.h>

// The forms of the scans, as ScanMode chooses them.
#define SCAN_PORTABLE 0
#define SCAN_SSE2 1

// SCAN_SSE2 when the processor runs SSE2 (every x86-64 does; an x86 tells by cpuid), else
// SCAN_PORTABLE.
int ScanMode(void);

// The two forms of each scan; a caller uses the Scan functions below.
const char* ScanBytePortable(const char* p, size_t n, int c);
const char* ScanByteSse2(const char* p, size_t n, int c);
const char* ScanLineEndPortable(const char* p, size_t n);
const char* ScanLineEndSse2(const char* p, size_t n);
const char* ScanLastBytePortable(const char* p, size_t n, int c);
const char* ScanLastByteSse2(const char* p, size_t n, int c);
const char* ScanTokenPortable(const char* p, size_t n, int c, const char** ppLast);
int ScanSamePortable(const char* a, const char* b, size_t n);
int ScanSameSse2(const char* a, const char* b, size_t n);
size_t ScanLengthPortable(const char* psz);
size_t ScanLengthSse2(const char* psz);
const char* ScanCandidatePortable(const char* p, size_t n, const char** ppLast);
const char* ScanCandidateSse2(const char* p, size_t n, const char** ppLast);
const char* ScanFilesInPortable(const char* p, const char* pEnd, const char* pDir, size_t cbDir);
const char* ScanFilesInSse2(const char* p, const char* pEnd, const char* pDir, size_t cbDir);
void ScanLineEndsPortable(const char* p, size_t cPieces, unsigned int* pLineEnds);
void ScanLineEndsSse2(const char* p, size_t cPieces, unsigned int* pLineEnds);
size_t ScanTextEndPortable(const char* p, size_t n, size_t* pcLineEnds);
size_t ScanTextEndSse2(const char* p, size_t n, size_t* pcLineEnds);
void ScanSumWordsPortable(unsigned int* pSums, const char* p, size_t cb);
void ScanSumWordsSse2(unsigned int* pSums, const char* p, size_t cb);

// The first byte c of the n bytes at p, or null: memchr. For the line end (LF) and the first
// Ctrl-Z.
inline const char* ScanByte(int iMode, const char* p, size_t n, int c)
{
    return iMode == SCAN_SSE2 ? ScanByteSse2(p, n, c) : ScanBytePortable(p, n, c);
}

// 1 when the line at p, whose LF is at pLF (after p), is one piece that fgets(s, 260, fp) reads
// whole: at most 259 characters with its LF, a CR LF pair taken as one.
inline int ScanWholePiece(const char* p, const char* pLF)
{
    return pLF - p - (pLF[-1] == '\r') <= 258;
}

// The first LF or Ctrl-Z of the n bytes at p, or null: where a line of the text ends, or the
// text.
inline const char* ScanLineEnd(int iMode, const char* p, size_t n)
{
    return iMode == SCAN_SSE2 ? ScanLineEndSse2(p, n) : ScanLineEndPortable(p, n);
}

// The last byte c of the n bytes at p, or null.
inline const char* ScanLastByte(int iMode, const char* p, size_t n, int c)
{
    return iMode == SCAN_SSE2 ? ScanLastByteSse2(p, n, c) : ScanLastBytePortable(p, n, c);
}

// The end of the token that starts at p: the first of the n bytes that is one of the
// delimiters " ,;\t\n\f\r" (space, comma, semicolon, tab, LF, form feed, CR) or a NUL;
// p + n when none is. With it the last byte c before it, which goes to *ppLast (null when
// there is none). One form, a word at a time where it can: it serves only the pieces that the
// reader cuts as fgets does (leading delimiters, a block's end, beyond the read limit), which
// are few; a line's token in the block is found by ScanCandidate.
inline const char* ScanToken(const char* p, size_t n, int c, const char** ppLast)
{
    return ScanTokenPortable(p, n, c, ppLast);
}

// The first of the n bytes at p that may end a token (a byte up to the space, unsigned, a
// comma or a semicolon), or p + n when none is; the last backslash
// before it goes to *ppLast (null when there is none). The line's first candidate is mostly
// its line end.
inline const char* ScanCandidate(int iMode, const char* p, size_t n, const char** ppLast)
{
    return iMode == SCAN_SSE2 ? ScanCandidateSse2(p, n, ppLast) : ScanCandidatePortable(p, n, ppLast);
}

// Passes over the lines from p on, in the text that ends at pEnd, whose tokens name files of
// one directory: each starts with the cbDir bytes at pDir (at least 1) and a backslash, holds
// no other backslash after them before the first delimiter (or NUL) there, which may end the
// token, holds no Ctrl-Z and no LF but its LF, and has at most 259 characters, a CR LF pair
// taken as one. Returns the first line that is not such (p when the first is not). The SSE2 form reads pDir in whole 16-byte pieces: the
// caller's buffer holds cbDir bytes rounded up to a multiple of 16.
inline const char* ScanFilesIn(int iMode, const char* p, const char* pEnd, const char* pDir, size_t cbDir)
{
    return iMode == SCAN_SSE2 ? ScanFilesInSse2(p, pEnd, pDir, cbDir) : ScanFilesInPortable(p, pEnd, pDir, cbDir);
}

// 1 when the n bytes at a and at b are the same, else 0.
inline int ScanSame(int iMode, const char* a, const char* b, size_t n)
{
    return iMode == SCAN_SSE2 ? ScanSameSse2(a, b, n) : ScanSamePortable(a, b, n);
}

// The length of the NUL-terminated string at psz: strlen.
inline size_t ScanLength(int iMode, const char* psz)
{
    return iMode == SCAN_SSE2 ? ScanLengthSse2(psz) : ScanLengthPortable(psz);
}

// Where the text of the n bytes at p ends: at its first NUL or Ctrl-Z, or after them all
// (n); the LFs before it in *pcLineEnds. One pass for a whole file's text and the count of
// its lines.
inline size_t ScanTextEnd(int iMode, const char* p, size_t n, size_t* pcLineEnds)
{
    return iMode == SCAN_SSE2 ? ScanTextEndSse2(p, n, pcLineEnds) : ScanTextEndPortable(p, n, pcLineEnds);
}

// The LFs of the cPieces * 64 bytes at p, a piece of 64 at a time, as bits: one word for each
// 32 bytes, bit k of word w for the byte p[32 * w + k]. The text files' line cutting takes a
// section at a time and finds the line ends in these bits.
inline void ScanLineEnds(int iMode, const char* p, size_t cPieces, unsigned int* pLineEnds)
{
    if (iMode == SCAN_SSE2)
        ScanLineEndsSse2(p, cPieces, pLineEnds);
    else
        ScanLineEndsPortable(p, cPieces, pLineEnds);
}

// The two sums of a checksum carried on from pSums over the cb bytes at p, read as 32-bit
// little-endian words, the last one filled up with zero bytes: pSums[0] (A) adds each word,
// and pSums[1] (B) adds A after each word, both modulo 2^32. The journals' checksum.
inline void ScanSumWords(int iMode, unsigned int* pSums, const char* p, size_t cb)
{
    if (iMode == SCAN_SSE2)
        ScanSumWordsSse2(pSums, p, cb);
    else
        ScanSumWordsPortable(pSums, p, cb);
}

// Asks the processor to bring the memory at p into its caches ahead of its use, where the
// SSE2 form runs (the prefetch instruction came with SSE; the compiler's own builtin gives
// nothing in a 32-bit build for a processor without SSE); the portable form does nothing.
inline void ScanPrefetch(int iMode, const void* p)
{
    if (iMode == SCAN_SSE2)
        __asm__ __volatile__("prefetcht0 (%0)" : : "r"(p));
}
