// Test control of the simulated system's text beyond ASCII. Cleared by sim::reset().
#pragma once

#include <string>

namespace sim {

// The host name that gethostname reports from now on, as the bytes of the ANSI code page
// (1252) that the stack hands out; the machine's own name until then.
void set_host_name(const std::string& ansi);

} // namespace sim
