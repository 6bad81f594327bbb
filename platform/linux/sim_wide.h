// Test control of the simulated system's text beyond ASCII. Cleared by sim::reset().
#pragma once

#include <string>

namespace sim {

// The host name that gethostname reports from now on, as the bytes of the ANSI code page
// (1252) that the stack hands out; the machine's own name until then.
void set_host_name(const std::string& ansi);

// The folder that GetTempPathW reports from now on (UTF-8, a "/" added when it lacks one).
void set_temp_path(const std::string& folder);

} // namespace sim
