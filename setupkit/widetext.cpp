// The wide forms' conversions and the text of either form (widetext.h).
#include "platform.h"
#include "widetext.h"

int AnsiSize(const wchar_t* text)
{
    BOOL bDefault = FALSE;
    int cb;

    // The length -1 takes in the terminator, so even empty text gives 1, and 0 can only mean
    // failure.
    cb = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, NULL, 0, NULL, &bDefault);
    if (cb <= 0)
        return GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? -1 : 0;
    // WC_NO_BEST_FIT_CHARS sends look-alikes to the default character too, so this one flag
    // reports every inexact character.
    return bDefault ? 0 : cb;
}

int ToAnsi(const wchar_t* text, char* out, int cbOut)
{
    int cb;

    // No flag is asked for here: a character without an exact form would pass as the default one,
    // so AnsiSize must have accepted the same text first.
    cb = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, out, cbOut, NULL, NULL);
    return cb > 0 ? cb : 0;
}

int ToAscii(const wchar_t* text, char* out, size_t cbOut)
{
    size_t cch;

    for (cch = 0; text[cch] != 0; ++cch) {
        // The second test keeps a byte for the terminator: with cbOut 4, "abc" fits and "abcd"
        // stops at cch 3, leaving out unterminated.
        if ((unsigned long)text[cch] >= 0x80 || cch + 1 >= cbOut)
            return 0;
        out[cch] = (char)text[cch];
    }
    if (cbOut == 0)
        return 0;
    out[cch] = '\0';
    return 1;
}

int FromAnsi(const char* text, wchar_t* out, int cchOut)
{
    if (out == NULL || cchOut <= 0)
        return 0;
    return MultiByteToWideChar(CP_ACP, 0, text, -1, out, cchOut) != 0;
}

unsigned long FormLength(const void* text, int bWide)
{
    unsigned long n = 0;

    if (bWide)
        while (((const wchar_t*)text)[n] != 0)
            ++n;
    else
        n = (unsigned long)strlen((const char*)text);
    return n;
}

void FormCopy(void* dst, unsigned long at, const void* src, unsigned long cch, int bWide)
{
    if (bWide)
        memcpy((wchar_t*)dst + at, src, cch * sizeof(wchar_t));
    else
        memcpy((char*)dst + at, src, cch);
}

void FormPut(void* dst, unsigned long at, char ch, int bWide)
{
    // Going through unsigned char keeps a byte from 0x80 up from being sign-extended.
    if (bWide)
        ((wchar_t*)dst)[at] = (wchar_t)(unsigned char)ch;
    else
        ((char*)dst)[at] = ch;
}
