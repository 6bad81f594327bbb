// The byte scans of the library's text: the line end, the first Ctrl-Z, the end of a line's
// first token and the length of a string, each in two forms, one with SSE2 and one for any
// processor. An export takes ScanMode() once per call and hands it to every scan it makes:
// the SSE2 forms run only where the processor has said that it has SSE2.
// Every scan keeps within the bytes it is given, but for ScanLength, which reads whole
// aligned 16-byte blocks around the string. A module includes platform.h before this
// header.
#pragma once

#include <stddef.h>

// The forms of the scans, as ScanMode chooses them.
#define SCAN_PORTABLE 0
#define SCAN_SSE2 1

// SCAN_SSE2 when the processor runs SSE2 (every x86-64 does; an x86 tells by cpuid), else
// SCAN_PORTABLE.
int ScanMode(void);

// The first byte c of the n bytes at p, or null: memchr. For the line end (LF) and the first
// Ctrl-Z.
const char* ScanByte(int iMode, const char* p, size_t n, int c);

// The last byte c of the n bytes at p, or null.
const char* ScanLastByte(int iMode, const char* p, size_t n, int c);

// The end of the token that starts at p: the first of the n bytes that is one of the
// delimiters " ,;\t\n\f\r" (space, comma, semicolon, tab, LF, form feed, CR) or a NUL;
// p + n when none is.
const char* ScanTokenEnd(int iMode, const char* p, size_t n);

// The length of the NUL-terminated string at psz: strlen.
size_t ScanLength(int iMode, const char* psz);
