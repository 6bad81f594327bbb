// skcall's two conversions of wide text, with the platform's calls: on Windows the system's,
// in the development build those of our own layer.
#include "platform.h"

#include <string.h>

#include "bind.h"

// Text between the platform's forms: the size first, then the text; the empty text for none.
static char* FromWide(UINT codePage, const wchar_t* text, int cch)
{
    int cb = cch == 0 ? 0 : WideCharToMultiByte(codePage, 0, text, cch, NULL, 0, NULL, NULL);
    char* out = (char*)malloc((size_t)cb + 1);
    if (out == NULL)
        return NULL;
    if (cb > 0)
        cb = WideCharToMultiByte(codePage, 0, text, cch, out, cb, NULL, NULL);
    out[cb > 0 ? cb : 0] = '\0';
    return out;
}

char* skToAnsi(const wchar_t* text)
{
    return FromWide(CP_ACP, text, (int)wcslen(text));
}

char* skToUtf8(const wchar_t* text, size_t cch)
{
    return FromWide(CP_UTF8, text, (int)cch);
}
