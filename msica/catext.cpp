// The custom actions' texts: see catext.h for the escape and the two lists.
#include "catext.h"

int PieceLength(const wchar_t* text, int cch, wchar_t sep)
{
    int i = 0;

    while (i < cch && text[i] != sep) {
        if (text[i] == L'^' && i + 1 < cch)
            ++i;
        ++i;
    }
    return i;
}

int Unescape(const wchar_t* raw, int cchRaw, wchar_t* out)
{
    int i;
    int n = 0;

    for (i = 0; i < cchRaw; ++i) {
        if (raw[i] == L'^') {
            if (++i == cchRaw)
                return -1;
        }
        out[n++] = raw[i];
    }
    out[n] = 0;
    return n;
}

int CountStrings(const wchar_t* text, int cch)
{
    int cStrings = 0;
    int at = 0;

    if (cch == 0)
        return 0;
    for (;;) {
        ++cStrings;
        at += PieceLength(text + at, cch - at, L'|');
        if (at >= cch)
            return cStrings;
        ++at;
    }
}

// Whether the key of a pair, text[0, cchKey), is key.
static int SameKey(const wchar_t* text, int cchKey, const wchar_t* key)
{
    int i;

    for (i = 0; i < cchKey; ++i)
        if (key[i] != text[i])
            return 0;
    return key[cchKey] == 0;
}

int FindPair(const wchar_t* data, int cch, const wchar_t* key, const wchar_t** pValue, int* pcchValue)
{
    int at = 0;
    int cchPair;
    int cchKey;
    int found = 0;

    while (at < cch) {
        cchPair = PieceLength(data + at, cch - at, L';');
        for (cchKey = 0; cchKey < cchPair && data[at + cchKey] != L'='; ++cchKey)
            if (data[at + cchKey] == L'^')
                return -1;
        if (cchKey == 0 || cchKey == cchPair)
            return -1;
        if (!found && SameKey(data + at, cchKey, key)) {
            *pValue = data + at + cchKey + 1;
            *pcchValue = cchPair - cchKey - 1;
            found = 1;
        }
        at += cchPair + 1;
    }
    return found;
}

int ReadPort(const wchar_t* text, unsigned short* pPort)
{
    unsigned long value = 0;
    int i;

    if (text[0] == 0)
        return 0;
    for (i = 0; text[i] != 0; ++i) {
        if (text[i] < L'0' || text[i] > L'9')
            return 0;
        value = value * 10 + (unsigned long)(text[i] - L'0');
        if (value > 65535)
            return 0;
    }
    *pPort = (unsigned short)value;
    return 1;
}

int KeptName(const wchar_t* folder, const wchar_t* fullPath, wchar_t* out, int cchOut)
{
    const char* digits = "0123456789abcdef";
    const char* prefix = "setupkit-";
    const char* suffix = ".kept";
    // FNV-1a, 64 bits, over the path's UTF-16 units.
    unsigned long long hash = 14695981039346656037ull;
    int n = 0;
    int i;

    for (i = 0; fullPath[i] != 0; ++i) {
        hash ^= (unsigned long long)(unsigned short)fullPath[i];
        hash *= 1099511628211ull;
    }
    for (i = 0; folder[i] != 0; ++i) {
        if (n >= cchOut)
            return -1;
        out[n++] = folder[i];
    }
    // 9 + 16 + 5 characters and the terminator.
    if (n + 31 > cchOut)
        return -1;
    for (i = 0; prefix[i] != 0; ++i)
        out[n++] = (wchar_t)prefix[i];
    for (i = 60; i >= 0; i -= 4)
        out[n++] = (wchar_t)digits[(hash >> i) & 15];
    for (i = 0; suffix[i] != 0; ++i)
        out[n++] = (wchar_t)suffix[i];
    out[n] = 0;
    return n;
}

void LogStart(LogLine* line, wchar_t* buffer, int cap)
{
    line->text = buffer;
    line->cch = 0;
    line->cap = cap;
    buffer[0] = 0;
}

static void LogChar(LogLine* line, wchar_t ch)
{
    if (line->cch + 1 < line->cap) {
        line->text[line->cch++] = ch;
        line->text[line->cch] = 0;
    }
}

void LogAscii(LogLine* line, const char* text)
{
    int i;

    for (i = 0; text[i] != 0; ++i)
        LogChar(line, (wchar_t)text[i]);
}

void LogName(LogLine* line, const wchar_t* name)
{
    int i;

    for (i = 0; name[i] != 0; ++i)
        LogChar(line, name[i]);
}

void LogQuoted(LogLine* line, const wchar_t* text)
{
    int i;

    LogChar(line, L'"');
    for (i = 0; text[i] != 0; ++i) {
        if ((text[i] == L'[' || text[i] == L']') && line->cch + 4 >= line->cap)
            line->cap = line->cch + 1;  // an escape is written whole or not at all: the line is full
        else if (text[i] == L'[')
            LogAscii(line, "[\\[]");
        else if (text[i] == L']')
            LogAscii(line, "[\\]]");
        else if (text[i] == L'\r' || text[i] == L'\n')
            LogChar(line, L' ');
        else
            LogChar(line, text[i]);
    }
    LogChar(line, L'"');
}

void LogNumber(LogLine* line, long value)
{
    char digits[24];
    int cDigits = 0;
    unsigned long magnitude;

    magnitude = value < 0 ? 0ul - (unsigned long)value : (unsigned long)value;
    do {
        digits[cDigits++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        LogChar(line, L'-');
    while (cDigits > 0)
        LogChar(line, (wchar_t)digits[--cDigits]);
}
