// Failure injection, the call log and the resource counts of the development platform; the
// process's dead stop at a file operation.
#include "internal.h"
#include "sim_lowio.h"

#include <cstring>
#include <unistd.h>

#include <vector>

namespace skplat {
namespace detail {
namespace {

struct Rule {
    std::string call;
    long remaining;   // calls of this name still to pass before the failing one
    bool always;
    long error;
};

struct Core {
    std::vector<Rule> rules;
    long fail_at = 0;     // 0: no sweep failure armed
    long calls = 0;
    bool used = false;
    std::vector<std::string> log;
    bool logging = true;
    int quiet = 0;        // Quiet guards alive
    long counts[5] = {0, 0, 0, 0, 0};
    long wsa_starts = 0;
    long wsa_cleanups = 0;
    long file_ops = 0;
    long die_at = 0;      // the file operation that ends the process, 0: none
    bool die_torn = false;
    bool die_powerless = false;   // the end is a loss of power: what was not flushed is lost
    unsigned keep = 0;            // ... but for the pending files that keep their changes
};

Core& core() {
    static Core c;
    return c;
}

thread_local long t_last_error = 0;

// Whether the call is one of the file operations at which sim::die_at_file_op can stop.
bool is_file_op(const char* call) {
    static const char* const names[] = {"_open", "_wopen", "_read", "_write", "_lseek", "_chsize", "_commit",
                                        "_close", "_unlink", "_wunlink", "GetFileSize",
                                        "LockFile", "UnlockFile", "CreateFileW", "ReadFile", "WriteFile",
                                        "SetEndOfFile", "FlushFileBuffers", "CloseHandle", "DeleteFileW",
                                        "MoveFileExW", "CreateFileA", "MoveFileA", "MoveFileW"};
    for (const char* n : names)
        if (std::strcmp(n, call) == 0) return true;
    return false;
}

// Counts a file operation; ends the process at the one asked for (a torn _write first puts
// its half: its Fault says so).
void count_file_op(Core& c, const char* call, Fault& f) {
    if (c.die_at == 0 || !is_file_op(call)) return;
    ++c.file_ops;
    if (c.file_ops != c.die_at) return;
    if (c.die_torn && (std::strcmp(call, "_write") == 0 || std::strcmp(call, "WriteFile") == 0)) {
        f.torn = true;
        return;
    }
    die();
}

} // namespace

void die() {
    if (core().die_powerless) lose_power(core().keep);
    ::_exit(sim::kDiedExit);
}

Quiet::Quiet() { ++core().quiet; }
Quiet::~Quiet() { --core().quiet; }

Fault enter(const char* call) {
    Core& c = core();
    if (c.quiet > 0) return Fault();
    // Nothing logged and nothing armed: the call is only counted.
    if (!c.logging && c.fail_at == 0 && c.rules.empty() && c.die_at == 0) {
        ++c.calls;
        return Fault();
    }
    return enter(call, std::string());
}

Fault enter(const char* call, const std::string& detail) {
    Core& c = core();
    if (c.quiet > 0) return Fault();
    ++c.calls;
    if (c.logging) c.log.push_back(detail.empty() ? std::string(call) : std::string(call) + " " + detail);
    Fault f;
    count_file_op(c, call, f);
    if (f.torn) return f;
    if (c.fail_at == 0 && c.rules.empty()) return f;
    if (c.fail_at != 0 && c.calls == c.fail_at) {
        c.fail_at = 0;
        f.fail = true;
    }
    for (size_t i = 0; i < c.rules.size(); ++i) {
        Rule& r = c.rules[i];
        if (r.call != call) continue;
        if (r.always) {
            f.fail = true;
            f.error = r.error;
        } else if (--r.remaining == 0) {
            f.fail = true;
            f.error = r.error;
            c.rules.erase(c.rules.begin() + (long)i);
            --i;
        }
    }
    if (f.fail) c.used = true;
    return f;
}

void track(Resource r, long delta) {
    core().counts[r] += delta;
    if (r == kWsa && delta > 0) ++core().wsa_starts;
    if (r == kWsa && delta < 0) ++core().wsa_cleanups;
}

std::string fold_case(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

long count(Resource r) { return core().counts[r]; }

void set_last_error(long code) { t_last_error = code; }
long last_error() { return t_last_error; }

} // namespace detail

DWORD GetLastError(void) { return (DWORD)detail::last_error(); }
void SetLastError(DWORD dwErrCode) { detail::set_last_error((long)dwErrCode); }

} // namespace skplat

namespace sim {
using skplat::detail::core;

void reset() {
    skplat::detail::Core& c = core();
    c = skplat::detail::Core();
    skplat::detail::set_last_error(0);
    skplat::detail::reset_version();
    skplat::detail::reset_registry();
    skplat::detail::reset_crt();
    skplat::detail::reset_services();
    skplat::detail::reset_net();
    skplat::detail::reset_lowio();
    skplat::detail::reset_wide();
    skplat::detail::reset_clock();
    skplat::detail::reset_durable();
    skplat::detail::reset_lookup();
    skplat::detail::reset_secapi();
    skplat::detail::reset_installer();
    skplat::detail::reset_plugin_host();
}

void fail(const char* call, int nth, long error) {
    core().rules.push_back({call, nth < 1 ? 1 : nth, false, error});
}
void fail_always(const char* call, long error) { core().rules.push_back({call, 0, true, error}); }
void fail_at(long k) { core().fail_at = k == 0 ? 0 : core().calls + k; }
long calls() { return core().calls; }
bool failure_used() { return core().used; }

const std::vector<std::string>& log() { return core().log; }
void set_logging(bool on) { core().logging = on; }

std::vector<std::string> calls_named(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& e : core().log) {
        std::string name = e.substr(0, e.find(' '));
        bool keep = names.empty();
        for (const std::string& n : names) keep = keep || n == name;
        if (keep) out.push_back(name);
    }
    return out;
}

Outstanding outstanding() {
    const long* n = core().counts;
    Outstanding o;
    o.wsa = n[skplat::detail::kWsa];
    o.sockets = n[skplat::detail::kSocket];
    o.files = n[skplat::detail::kFile];
    o.handles = n[skplat::detail::kHandle];
    o.blocks = n[skplat::detail::kBlock];
    return o;
}

std::string to_string(const Outstanding& o) {
    return "wsa=" + std::to_string(o.wsa) + " sockets=" + std::to_string(o.sockets) +
           " files=" + std::to_string(o.files) + " handles=" + std::to_string(o.handles) +
           " blocks=" + std::to_string(o.blocks);
}

void die_at_file_op(long k, bool torn) {
    core().file_ops = 0;
    core().die_at = k <= 0 ? 0 : k;
    core().die_torn = torn;
    core().die_powerless = false;
}

void power_loss_at_file_op(long k, unsigned keep) {
    die_at_file_op(k);
    core().die_powerless = true;
    core().keep = keep;
    track_power_loss();
}

long wsa_starts() { return core().wsa_starts; }
long wsa_cleanups() { return core().wsa_cleanups; }

} // namespace sim
