// The custom actions' texts: see catext.h for the escape and the two lists.
#include "catext.h"

// Takes apart the custom actions' inputs and builds their tokens, file names and log lines, all in
// buffers the caller supplies. Text is first cut at unescaped separators with the escape ^ still
// in it, and Unescape runs afterwards on one piece, so an escaped separator stays inside its
// piece. Names are built through Append, which refuses what does not fit, whereas log lines go
// through LogChar, which cuts them short. LogStart has to come before the other Log calls on a
// line.
int PieceLength(const wchar_t* text, int cch, wchar_t sep)
{
    int i = 0;

    while (i < cch && text[i] != sep) {
        // A ^ takes the next character with it: with sep |, the text a^|b|c gives 4. A ^ at the
        // very end counts as a plain character and is left for Unescape to refuse.
        if (text[i] == L'^' && i + 1 < cch)
            ++i;
        ++i;
    }
    return i;
}

// n never passes i, so out may be raw itself. It needs room for cchRaw + 1 characters; after -1 it
// is left without a terminator.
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

    // Nothing is read when cch is 0, so text may then be NULL.
    if (cch == 0)
        return 0;
    for (;;) {
        ++cStrings;
        at += PieceLength(text + at, cch - at, L'|');
        // A closing separator leads to one more, empty string: a| counts 2. BuildList walks the
        // same way and relies on this count.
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
    // Without this test a key that is only the beginning of the wanted one would match.
    return key[cchKey] == 0;
}

// The value is returned still escaped and unterminated, pointing into data. The walk goes on after
// a match, so the first of duplicate keys wins and a malformed later pair still gives -1.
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
        // A=1;;B=2 is refused for its empty pair, but a single ; at the end is accepted.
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
        // Testing after each digit keeps value at 655359 or less, so it cannot overflow however
        // long the text is.
        if (value > 65535)
            return 0;
    }
    *pPort = (unsigned short)value;
    return 1;
}

// Appends the text at add (cchAdd characters; -1: up to its NUL) to out[*pn, cchOut), leaving
// room for the terminator: 0 when it does not fit.
static int Append(wchar_t* out, int* pn, int cchOut, const wchar_t* add, int cchAdd)
{
    int i;

    if (cchAdd < 0)
        for (cchAdd = 0; add[cchAdd] != 0; ++cchAdd) {
        }
    // Equality is refused too, to keep a place for the NUL: with cchOut 8 and *pn 5, two
    // characters fit and three do not.
    if (cchAdd >= cchOut - *pn)
        return 0;
    for (i = 0; i < cchAdd; ++i)
        out[(*pn)++] = add[i];
    out[*pn] = 0;
    return 1;
}

// Appends the cDigits low hex digits of value.
static int AppendHex(wchar_t* out, int* pn, int cchOut, unsigned long long value, int cDigits)
{
    const char* digits = "0123456789abcdef";
    wchar_t text[16];
    int i;

    for (i = 0; i < cDigits; ++i)
        text[i] = (wchar_t)digits[(value >> (4 * (cDigits - 1 - i))) & 15];
    return Append(out, pn, cchOut, text, cDigits);
}

int TokenText(const unsigned char* bytes, wchar_t* out)
{
    int n = 0;
    int i;

    for (i = 0; i < TOKEN_BYTES; ++i)
        AppendHex(out, &n, TOKEN_CHARS + 1, bytes[i], 2);
    return n;
}

int TokenBytes(const wchar_t* token, unsigned char* bytes)
{
    int i;
    int value;

    if (!IsToken(token))
        return 0;
    for (i = 0; i < TOKEN_CHARS; ++i) {
        value = token[i] <= L'9' ? token[i] - L'0' : token[i] - L'a' + 10;
        // The high digit assigns the whole byte, so bytes need not be cleared beforehand.
        if (i % 2 == 0)
            bytes[i / 2] = (unsigned char)(value << 4);
        else
            bytes[i / 2] |= (unsigned char)value;
    }
    return 1;
}

int IsToken(const wchar_t* text)
{
    int i;

    // A shorter text fails at its NUL, so nothing beyond it is read.
    for (i = 0; i < TOKEN_CHARS; ++i)
        if (!((text[i] >= L'0' && text[i] <= L'9') || (text[i] >= L'a' && text[i] <= L'f')))
            return 0;
    return text[TOKEN_CHARS] == 0;
}

int KeptFolderName(const wchar_t* temp, const wchar_t* token, wchar_t* out, int cchOut)
{
    int n = 0;
    int cchTemp;

    out[0] = 0;
    for (cchTemp = 0; temp[cchTemp] != 0; ++cchTemp) {
    }
    // The last character of temp is reused as the closing separator, so temp has to end in one.
    if (cchTemp == 0 || !Append(out, &n, cchOut, temp, cchTemp) || !Append(out, &n, cchOut, L"setupkit-", -1) ||
        !Append(out, &n, cchOut, token, -1) || !Append(out, &n, cchOut, temp + cchTemp - 1, 1))
        return -1;
    return n;
}

int KeptFileName(const wchar_t* folder, unsigned long serial, unsigned long long index, int n, const wchar_t* suffix,
                 wchar_t* out, int cchOut)
{
    int cch = 0;

    out[0] = 0;
    // The number n is recoded so that its hex digits read as decimal: 12 becomes 1 * 16 + 2 = 18,
    // written 12.
    if (n < 1 || n > KEPT_MAX || !Append(out, &cch, cchOut, folder, -1) || !AppendHex(out, &cch, cchOut, serial, 8) ||
        !Append(out, &cch, cchOut, L"-", -1) || !AppendHex(out, &cch, cchOut, index, 16) ||
        !Append(out, &cch, cchOut, L"-", -1) ||
        !AppendHex(out, &cch, cchOut, (unsigned long long)(n / 10 * 16 + n % 10), 2) ||
        !Append(out, &cch, cchOut, suffix, -1))
        return -1;
    return cch;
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

// Windows Installer expands square brackets in a record's text, so they are written in its escaped
// form. Line breaks become spaces to keep one log line.
void LogQuoted(LogLine* line, const wchar_t* text)
{
    int i;

    LogChar(line, L'"');
    for (i = 0; text[i] != 0; ++i) {
        // Lowering cap makes LogChar drop everything after this, the closing quote included.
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

    // Negating as unsigned also works for the lowest long, whose magnitude a long cannot hold.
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
