// Shared state of the development platform's sources; not for modules or tests.
#pragma once

#define SKPLAT_IMPLEMENTATION
#include "platform.h"
#include "sim.h"

#include <cstdarg>
#include <sys/types.h>
#include <string>
#include <vector>

struct pollfd;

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

// A flush of fd's bytes to the disk: fsync where sim::real_flush asks for it, else only the
// check that fd is open (0, or -1 with errno).
int disk_flush(int fd);

// Area resets, called by sim::reset().
void reset_version();
void reset_registry();
void reset_crt();
void reset_services();
void reset_net();
void reset_lowio();
void reset_wide();
void reset_installer();
void reset_secapi();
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

// ---- the layer's clock (clock.cpp) --------------------------------------------------------
unsigned long long clock_now();
// Sleep's time: the clock moves on by ms, and the actors whose pause has ended act again.
void clock_advance(unsigned long long ms);
void reset_clock();
// Waits, on the clock, for one of the descriptors to be ready as poll(2) tells it: up to
// timeout_ms of the clock's time (-1: no limit). poll's result: the count ready, 0 when the
// time ran out, -1 with errno (EINTR: a signal came while it waited).
int wait_ready(std::vector<struct ::pollfd>& polls, long long timeout_ms);

// ---- what a loss of power leaves (durable.cpp) ----------------------------------------------
// The file calls tell what they do to a file, so that a loss can take back what was not
// flushed; all of it costs nothing while no test asks for power losses.
bool durable_tracking();
// fd was opened by the path; made: the open made the file.
void durable_open(int fd, const char* path, bool made);
void durable_close(int fd);
// Before the bytes or size of the file (open as fd, or by the path) change.
void durable_change(int fd);
void durable_change_path(const char* path);
// After the file's bytes reached the disk.
void durable_flush(int fd);
// After a file was moved to the name `to`: a pending file goes on being pending there.
void durable_moved(const char* to);
// After the last name of the file (st_dev, st_ino) was removed: the file is gone, its
// changes with it.
void durable_removed(unsigned long long dev, unsigned long long ino);
// The power fails: each pending file gets back what it held at its last flush (one made since
// goes), but for those whose bit in keep is set (bit 0 the one pending longest).
void lose_power(unsigned keep);
void reset_durable();

// ---- the arguments of _open and _wopen (lowio.cpp) ----------------------------------------
// The mode that follows the flags, from the call's further arguments ap: read only when the
// flags hold _O_CREAT, else read and write.
int open_mode(int oflag, va_list ap);
// What the call logs after the file's name: a space and the flags in hex.
std::string open_flags_text(int oflag);
// Whether fd is a file or handle that the calls handed out and that is not closed yet.
bool is_open_file(int fd);
// The descriptor as a handle handed out: counted as a file, closed by CloseHandle.
HANDLE register_handle(int fd);

// ---- security (secapi.cpp) ----------------------------------------------------------------
// A SID of the model, as the system lays it out: revision 1, the count of sub-authorities
// (one or two), the 48-bit authority (big-endian), the sub-authorities.
struct Sid {
    BYTE revision;
    BYTE count;
    BYTE authority[6];
    DWORD sub[2];
};
// A uid's SID (S-1-22-1-uid; uid 0: SYSTEM, S-1-5-18), a gid's (S-1-22-2-gid; gid 0: the
// Administrators, S-1-5-32-544), Everyone's (S-1-1-0).
Sid user_sid(uid_t uid);
Sid group_sid(gid_t gid);
Sid everyone_sid();
// The bytes of the SID at p, by its count of sub-authorities.
DWORD sid_length(const void* p);
bool same_sid(const void* a, const void* b);
// The uid (user) or gid (!user) that the SID at p stands for; false for any other SID.
bool id_of(const void* p, bool user, uint32_t* id);
// Gives the new file open as fd the owner and DACL of the security descriptor sd (secapi.h):
// its owner, when it has one, and the mode and group that its DACL's entries stand for;
// false when the owner cannot be given.
bool apply_security(int fd, const void* sd);
// The look-up of calls by name (lookup.cpp).
void reset_lookup();

// ---- wide names (wide.cpp) ------------------------------------------------------------------
// A wide text as UTF-8 for the call log ("(null)", "(not encodable)").
std::string wtext(const wchar_t* s);
// The UTF-8 name that the narrow call takes for a wide file name; false (errno EINVAL) when
// there is no name or none can spell it.
bool narrow_name(const wchar_t* filename, std::string* name);

// ---- the handles of CreateFileW (lowio.cpp) ------------------------------------------------
// Takes a descriptor that the system opened by path among the files open (counted, its
// pretended size given); its handle.
HANDLE adopt_file(int fd, const std::string& path);
// The disk's room given back by a file cut or removed, or taken by one made longer.
void room_back(long bytes);
// The Windows error for the system's errno of a failed file call.
long file_error(int err);
// CreateFileA and CreateFileW, the call named `call`, for the file's UTF-8 name (shown: the
// name as the log shows it).
HANDLE create_file(const char* call, const std::string& shown, const std::string& name, DWORD dwDesiredAccess,
                   DWORD dwShareMode, LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

} // namespace detail
} // namespace skplat
