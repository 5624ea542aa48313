// The machine's local time zone, for times shown to people.
#pragma once

#include <chrono>

namespace vpn::platform {

// Seconds east of UTC in effect at `t`.
int utcOffsetSeconds(std::chrono::system_clock::time_point t);

}  // namespace vpn::platform
