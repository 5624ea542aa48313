// For POSIX implementations only: a failed system call as an error value.
#pragma once

#include <fmt/format.h>

#include <cstring>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vpn::platform {

// Error texts in the lower-case form the rest of the client uses.
inline std::string lowerFirst(std::string s) {
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

// "permission denied" for EACCES.
inline std::string errnoText(int err) { return lowerFirst(std::strerror(err)); }

// "open /x/y: permission denied", the way system errors read everywhere else.
inline Error systemError(std::string_view op, const std::string& path, int err) {
    return Error(fmt::format("{} {}: {}", op, path, errnoText(err)));
}

}  // namespace vpn::platform
