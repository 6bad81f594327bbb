// Test-facing control of the development platform: what the simulated system holds, which
// calls fail, and what the calls have done. Tests include this header, not platform.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Everything back to a new machine: no version record, an empty registry, no failures,
// counters and the call log cleared, standard output empty.
void reset();

// ---- failures -----------------------------------------------------------------------------
// The nth call (1 = the next one) of the named platform call fails, with `error` as the
// system's error code where the call reports one (0: the call's usual code for a failure).
void fail(const char* call, int nth = 1, long error = 0);
// Every call of that name fails from now on.
void fail_always(const char* call, long error = 0);
// The kth platform call from now, whatever its name, fails (0: none). For fault sweeps.
void fail_at(long k);
// Platform calls made since the last reset; calls that failed by injection count too.
long calls();
// Whether an injected failure has been used since the last reset.
bool failure_used();

// ---- call log -----------------------------------------------------------------------------
// One entry per platform call since the last reset: the call's name, then its
// distinguishing arguments, e.g. "RegOpenKeyExA HKLM SYSTEM\...\ProductOptions 0 1".
const std::vector<std::string>& log();
// The log costs a string per call: benchmarks turn it off (reset turns it on again).
void set_logging(bool on);
// The names alone, in order, of the calls whose name is among `names` (all when empty).
std::vector<std::string> calls_named(const std::vector<std::string>& names = {});

// ---- resources handed out and not yet given back ------------------------------------------
struct Outstanding {
    long wsa = 0;       // network-stack starts without their stop
    long sockets = 0;   // sockets not closed
    long files = 0;     // low-level files and file handles not closed
    long handles = 0;   // registry keys, service handles and installer records not closed
    long blocks = 0;    // memory blocks (malloc's, GlobalAlloc's) not released
    bool operator==(const Outstanding& o) const {
        return wsa == o.wsa && sockets == o.sockets && files == o.files && handles == o.handles &&
               blocks == o.blocks;
    }
};
Outstanding outstanding();
std::string to_string(const Outstanding& o);
long wsa_starts();
long wsa_cleanups();

// ---- the layer's clock ---------------------------------------------------------------------
// Milliseconds on the layer's clock since the reset: the time that Sleep was asked for and
// that the waits of select and recv took. GetTickCount reads it.
unsigned long long clock_ms();
// A thread of the test that plays another machine (a network peer) takes part in the
// layer's time as an actor. While it acts, the layer's waits wait for it for real; once
// every actor waits, for its socket to be readable or for a time on the clock, the clock
// moves on to the earliest time that can end a wait (a pause's end, or the wait's time-out).
// actor_begin registers the calling program's actor, acting; actor_end takes it away.
int actor_begin();
void actor_end(int actor);
// The actor waits until fd is readable (then it acts again, and says so with actor_acts).
void actor_waits_for(int actor, int fd);
void actor_acts(int actor);
// The actor pauses for ms on the layer's clock: it returns once a wait has moved the clock
// that far, or once cancel becomes true (the test is done with the layer meanwhile).
void actor_pause(int actor, unsigned long ms, const std::atomic<bool>& cancel);

// ---- version record ---------------------------------------------------------------------
struct Version {
    uint32_t major = 0, minor = 0, build = 0, platform = 0;
    std::string csd;               // service-pack text, at most 127 bytes used
    std::string csd_raw;           // when not empty: the 128 bytes of the field exactly
    uint16_t sp_major = 0, sp_minor = 0, suite = 0;
    uint8_t product = 0;
    bool accept_extended = true;   // GetVersionExA accepts the 156-byte record
    bool accept_basic = true;      // GetVersionExA accepts the 148-byte record
};
// Without a call of set_version every query is refused.
void set_version(const Version& v);
// The sizes that GetVersionExA was given, in order.
std::vector<uint32_t> version_queries();

// ---- registry -----------------------------------------------------------------------------
// Creates the key (under HKEY_LOCAL_MACHINE) and sets the value's bytes exactly as given.
void reg_set(const std::string& subkey, const std::string& value, const std::string& data,
             uint32_t type = 1 /* REG_SZ */);
void reg_create_key(const std::string& subkey);
// The rights the account may have on the key (creating it): an open that asks for any other
// is refused with ERROR_ACCESS_DENIED; a value is read only through a handle opened with
// KEY_QUERY_VALUE.
void reg_grants(const std::string& subkey, uint32_t rights);

// ---- standard output ---------------------------------------------------------------------
// What reached the device through flushes so far.
std::string stdout_flushed();
// What a process end would leave on the device: the flushed text and the pending buffer.
std::string stdout_at_exit();

} // namespace sim
