// Shared state of the development platform's sources; not for modules or tests.
#pragma once

#define SKPLAT_IMPLEMENTATION
#include "platform.h"
#include "sim.h"

#include <cstdarg>
#include <string>

namespace skplat {
namespace detail {

struct Fault {
    bool fail = false;
    long error = 0;   // the injected error code, 0 for the call's usual one
    bool torn = false;   // a _write that puts half its bytes, then ends the process (die())
};

// The end of the process that sim::die_at_file_op asked for: at once, nothing flushed.
[[noreturn]] void die();

// Every platform call begins here: it is counted, logged, and told whether to fail. The
// form without a detail builds no text: it is what calls made once per line use.
Fault enter(const char* call, const std::string& detail);
Fault enter(const char* call);

// While one lives, platform calls are neither counted, logged nor failed: a wide call that
// hands its work to the narrow one counts once, under its own name.
struct Quiet {
    Quiet();
    ~Quiet();
};

enum Resource { kWsa, kSocket, kFile, kHandle, kBlock };
void track(Resource r, long delta);
long count(Resource r);

} // namespace detail

// A stream of the run-time: standard output, the only one provided.
struct FILE {
    bool is_stdout = false;
    std::string pending;   // written, not yet flushed
};

namespace detail {

// A name as the system looks it up without regard to case: A to Z folded to a to z.
std::string fold_case(std::string s);

// The thread's last error as GetLastError and WSAGetLastError report it.
void set_last_error(long code);
long last_error();

// Area resets, called by sim::reset().
void reset_version();
void reset_registry();
void reset_crt();
void reset_services();
void reset_net();
void reset_lowio();
void reset_wide();
void reset_installer();
void reset_plugin_host();

// ---- text between the code page, UTF-8 and wide strings (wide.cpp) ----------------------
// The wide text s[0..n) (n: npos for up to its NUL) as UTF-8; false when an element is a
// lone surrogate or beyond U+10FFFF.
bool utf8_from_wide(const wchar_t* s, size_t n, std::string* out);
std::wstring wide_from_utf8(const std::string& s);
// Text of the ANSI code page as UTF-8, and back with the best fit and '?' of
// WideCharToMultiByte's default flags.
std::string utf8_from_ansi(const std::string& s);
std::string ansi_from_utf8(const std::string& s);
// The host name that sim::set_host_name gave, in ANSI bytes; false when none was given.
bool simulated_host_name(std::string* out);

// ---- the arguments of _open and _wopen (lowio.cpp) ----------------------------------------
// The mode that follows the flags, from the call's further arguments ap: read only when the
// flags hold _O_CREAT, else read and write.
int open_mode(int oflag, va_list ap);
// What the call logs after the file's name: a space and the flags in hex.
std::string open_flags_text(int oflag);

// ---- the handles of CreateFileW (lowio.cpp) ------------------------------------------------
// Takes a descriptor that the system opened by path among the files open (counted, its
// pretended size given); its handle.
HANDLE adopt_file(int fd, const std::string& path);
// The disk's room given back by a file cut or removed, or taken by one made longer.
void room_back(long bytes);
// The Windows error for the system's errno of a failed file call.
long file_error(int err);

} // namespace detail
} // namespace skplat
