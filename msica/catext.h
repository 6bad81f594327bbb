// The texts of the custom actions: the escape of their property values, the strings list of
// MergeFiles, the KEY=value pairs of CustomActionData, and the lines they write to the
// installer's log. Plain text work on UTF-16 (wchar_t) with no platform call, so that the
// development build tests it as it is.
//
// The escape: "^" takes the next character as it is ("^^" is "^", "^;" is ";", "^|" is "|");
// a "^" that ends a value is malformed. A value is read the same way whether it comes from a
// property or from CustomActionData, so the same text serves in both places.
// - The strings list: strings separated by "|"; the empty value is the list of no strings.
// - CustomActionData: KEY=value pairs separated by ";"; a KEY holds neither "=" nor ";", a
//   value holds its ";" as "^;".
#pragma once

// The raw (still escaped) piece of text[0, cch) that begins at the start and ends before the
// first separator sep that is not escaped, or at cch: its length.
int PieceLength(const wchar_t* text, int cch, wchar_t sep);

// The escape removed from raw[0, cchRaw), written to out (which may be raw itself: the text
// only shrinks) and NUL-terminated: its length, or -1 when a "^" ends it (out is then
// undefined). out holds cchRaw + 1 characters.
int Unescape(const wchar_t* raw, int cchRaw, wchar_t* out);

// How many strings the raw list text[0, cch) holds: 0 for the empty text, else one more than
// its unescaped separators.
int CountStrings(const wchar_t* text, int cch);

// The value of key among the pairs of data[0, cch), raw: *pValue and *pcchValue, and 1; 0 when
// no pair has that key (the first pair with it counts); -1 when a pair is malformed (no "=",
// or an empty key).
int FindPair(const wchar_t* data, int cch, const wchar_t* key, const wchar_t** pValue, int* pcchValue);

// A TCP port: decimal digits alone, 0 to 65535; 0 when text is anything else.
int ReadPort(const wchar_t* text, unsigned short* pPort);

// The installation's token, which names the folder of the copies that its merges keep for
// their rollback (keptcopy.h): TOKEN_BYTES random bytes written as TOKEN_CHARS lowercase hex
// digits.
#define TOKEN_BYTES 16
#define TOKEN_CHARS 32

// The token of the bytes at bytes (TOKEN_BYTES of them) into out (TOKEN_CHARS + 1
// characters), NUL-terminated: TOKEN_CHARS.
int TokenText(const unsigned char* bytes, wchar_t* out);
// 1 when text is a token as TokenText writes it (and nothing else), else 0.
int IsToken(const wchar_t* text);
// The bytes of a token into bytes (TOKEN_BYTES): 1, or 0 when it is no token.
int TokenBytes(const wchar_t* token, unsigned char* bytes);

// The folder of an installation's kept copies: temp (ending in the system's separator, as
// GetTempPathW gives it) + "setupkit-" + token + the same separator. A copy in it: folder +
// the file's volume serial number in 8 hex digits + "-" + its file index in 16 + "-" + the
// merge's number n in two decimal digits (1 to KEPT_MAX) + suffix. Into out, which holds
// cchOut characters: the name's length, or -1 when it does not fit (or n is out of range).
#define KEPT_MAX 99
int KeptFolderName(const wchar_t* temp, const wchar_t* token, wchar_t* out, int cchOut);
int KeptFileName(const wchar_t* folder, unsigned long serial, unsigned long long index, int n, const wchar_t* suffix,
                 wchar_t* out, int cchOut);

// One line for the installer's log, built in a buffer of the caller's: text, cch its length,
// cap its size in characters. What does not fit is cut; the text stays NUL-terminated.
struct LogLine {
    wchar_t* text;
    int cch;
    int cap;
};

void LogStart(LogLine* line, wchar_t* buffer, int cap);
// Plain ASCII text of our own.
void LogAscii(LogLine* line, const char* text);
// A name of our own (a property's), as it is.
void LogName(LogLine* line, const wchar_t* name);
// Text handed to us, in double quotes, formatted for the installer: "[" written "[\[]" and
// "]" written "[\]]" (which the installer would read as property references otherwise), CR
// and LF written as spaces, so that the line stays one line.
void LogQuoted(LogLine* line, const wchar_t* text);
void LogNumber(LogLine* line, long value);
