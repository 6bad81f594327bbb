// What the wide forms (the W exports) use to reach the logic that they share with the narrow
// ones. A wide form hands its text on as it is wherever the system takes it wide (paths,
// service names: the system's W calls), and converts it here wherever only narrow text can go
// (the network stack's host names, the 8-bit file's lines). The logic that handles text of
// either form takes it with the routines of the second part.
#pragma once

#include <stddef.h>

// ---- conversions ----------------------------------------------------------------------------

// The bytes, terminator included, of text in the ANSI code page converted exactly: 0 when a
// character has no exact form there (only a best-fit look-alike or the default character
// could stand for it), -1 when the system has no memory for the conversion.
int AnsiSize(const wchar_t* text);

// text converted exactly into the ANSI code page into out, of cbOut bytes (AnsiSize's): the
// bytes written, terminator included, or 0 when the conversion fails.
int ToAnsi(const wchar_t* text, char* out, int cbOut);

// text as plain ASCII into out, of cbOut bytes, each character taken by its value: 1 done;
// 0 when a character lies outside ASCII or the text and its terminator do not fit.
int ToAscii(const wchar_t* text, char* out, size_t cbOut);

// Text of the ANSI code page converted into out, of cchOut characters: 1 done; 0 when it and
// its terminator do not fit or the conversion fails.
int FromAnsi(const char* text, wchar_t* out, int cchOut);

// ---- text of either form: narrow (bWide 0, bytes) or wide (bWide 1, UTF-16 characters) -------

// The characters before the terminator.
unsigned long FormLength(const void* text, int bWide);
// Copies cch characters from src to position at of dst.
void FormCopy(void* dst, unsigned long at, const void* src, unsigned long cch, int bWide);
// Puts the ASCII character ch at position at of dst.
void FormPut(void* dst, unsigned long at, char ch, int bWide);
