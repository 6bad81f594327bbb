// What an NSIS installer hands its plug-ins, on Linux: the stack of strings, the flags, and the
// text type of the flavour (char, or wchar_t where UNICODE is defined, as the Unicode
// flavours are built). Only what the plug-in uses; the installer's side is simulated by
// plugin.cpp and driven from tests (sim_plugin.h). Included after platform.h.
#pragma once

#include "platform.h"

namespace skplat {

#ifdef UNICODE
typedef wchar_t TCHAR;
#else
typedef char TCHAR;
#endif

// One entry of the installer's stack: the next one down, and the text, string_size
// characters of room. The installer allocates and frees entries with GlobalAlloc and
// GlobalFree, and so does a plug-in that pushes or pops.
struct stack_t {
    stack_t* next;
    TCHAR text[1];
};

// The installer's flags, as far as a plug-in reads them: exec_error is the error flag that the
// script tests with IfErrors.
struct exec_flags_t {
    int autoclose;
    int all_user_var;
    int exec_error;
};

struct extra_parameters {
    exec_flags_t* exec_flags;
};

} // namespace skplat

#ifndef SKPLAT_IMPLEMENTATION
using namespace skplat;
#endif
