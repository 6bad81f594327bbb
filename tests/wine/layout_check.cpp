// Compiled in the Windows trees only: the list records keep the layouts that setupkit.h
// states, which installers rely on when they build the list for mergefiles in memory.
#include <stddef.h>

#include "setupkit.h"

static_assert(offsetof(lstHead, count) == 0 && offsetof(lstHead, integer2) == 4 &&
              offsetof(lstHead, strListPtr) == 8, "lstHead head fields");
static_assert(offsetof(strAry, string) == 0 && offsetof(strAry, ptr) == sizeof(void*),
              "strAry fields");
static_assert(sizeof(strAry) == 2 * sizeof(void*), "strAry size");
static_assert(offsetof(lstHead, pLast) == 8 + sizeof(void*), "lstHead.pLast");
static_assert(sizeof(lstHead) == 8 + 2 * sizeof(void*), "lstHead size");
static_assert(sizeof(void*) == 4 || sizeof(void*) == 8, "pointer width");

// The wide records have the narrow ones' layout.
static_assert(offsetof(lstHeadW, count) == 0 && offsetof(lstHeadW, integer2) == 4 &&
              offsetof(lstHeadW, strListPtr) == 8 && offsetof(lstHeadW, pLast) == offsetof(lstHead, pLast) &&
              sizeof(lstHeadW) == sizeof(lstHead), "lstHeadW layout");
static_assert(offsetof(strAryW, string) == 0 && offsetof(strAryW, ptr) == offsetof(strAry, ptr) &&
              sizeof(strAryW) == sizeof(strAry), "strAryW layout");
static_assert(sizeof(wchar_t) == 2, "wide strings are UTF-16");
