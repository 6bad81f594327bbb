// Test-facing control of the simulated Service Control Manager: the installed services and
// the manager's refusals. sim::reset() empties it (no services, the manager open to all).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct Service {
    std::string name;                     // the service name, UTF-8 (looked up without regard to case)
    std::string display;                  // the display name, UTF-8
    uint32_t state = 4;                   // SERVICE_STOPPED 1 ... SERVICE_RUNNING 4 ... SERVICE_PAUSED 7
    std::vector<std::string> depends_on;  // names of the services this one depends on
    bool deny_open = false;               // OpenServiceA on it is refused with ERROR_ACCESS_DENIED
    uint32_t grants = 0xFFFFFFFFu;        // the rights the account may have on it: an open that
                                          // asks for any other is refused, ERROR_ACCESS_DENIED
};

// Installs a service. The dependents of a service are enumerated in the order of installation.
void add_service(const Service& s);

// OpenSCManagerA is refused with `error` (0: allowed again), as for an account that may not
// obtain the access it asks for.
void deny_manager(long error = 5 /* ERROR_ACCESS_DENIED */);
// The rights the account may have on the manager: an OpenSCManagerA that asks for any other
// is refused with ERROR_ACCESS_DENIED (all of them after a reset).
void manager_grants(uint32_t rights);

// The size of one enumeration record on this platform, for tests that fill the result area to
// a given number of bytes.
size_t service_record_size();

// The bytes that the last EnumDependentServicesA or ...W reported as needed (0 before any).
uint32_t last_bytes_needed();

// The system's message text for `code` from now on (UTF-8, without its CR LF), as a system
// in another language would have it, in place of the built-in text (or of none).
void set_message(uint32_t code, const std::string& text);

} // namespace sim
