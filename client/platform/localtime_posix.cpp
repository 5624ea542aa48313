/*
 * Reads the UTC offset from localtime_r's broken-down local time, giving 0 when conversion fails.
 */
#include "platform/localtime.h"

#include <ctime>

namespace vpn::platform {

int utcOffsetSeconds(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    if (localtime_r(&tt, &local) == nullptr) return 0;
    return static_cast<int>(local.tm_gmtoff);
}

}  // namespace vpn::platform
