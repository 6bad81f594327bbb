// Test control of the simulated installer that the custom actions run in (msiapi.h): one
// installation at a time, its properties, how the action runs, and the lines of its log.
// Cleared by sim::reset() (no properties, the action immediate, the log empty).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace sim {

enum class RunMode { kImmediate, kDeferred, kRollback, kCommit };

// The handle that the installer hands its custom actions.
unsigned long installer();
// How the actions run from now on.
void set_run_mode(RunMode mode);
// Sets a property (UTF-8); CustomActionData is the one a script action reads.
void set_property(const std::string& name, const std::string& value);
// The properties as they stand, UTF-8.
std::map<std::string, std::string> properties();
// The log's lines from the informational messages, formatted, UTF-8, in order.
std::vector<std::string> installer_log();

} // namespace sim
