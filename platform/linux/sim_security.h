// Test control of the security model (secapi.h). Cleared by sim::reset().
#pragma once

namespace sim {

// Whether the calling user is a member of the Administrators (CheckTokenMembership): 1 or 0;
// -1, the start, when its effective uid is 0.
void set_admin(int member);

} // namespace sim
