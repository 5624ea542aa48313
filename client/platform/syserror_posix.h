// For POSIX implementations only: a failed system call as an error value.
#pragma once

#include <fmt/format.h>

#include <cstring>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vpn::platform {

// "open /x/y: permission denied", the way system errors read everywhere else.
inline Error systemError(std::string_view op, const std::string& path, int err) {
    std::string reason = std::strerror(err);
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return Error(fmt::format("{} {}: {}", op, path, reason));
}

}  // namespace vpn::platform
