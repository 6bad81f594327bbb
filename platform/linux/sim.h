// Test-facing control of the development platform: what the simulated system holds, which
// calls fail, and what the calls have done. Tests include this header, not platform.h.
#pragma once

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

// ---- standard output ---------------------------------------------------------------------
// What reached the device through flushes so far.
std::string stdout_flushed();
// What a process end would leave on the device: the flushed text and the pending buffer.
std::string stdout_at_exit();

} // namespace sim
