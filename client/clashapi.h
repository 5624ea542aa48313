// Where the running engine's control interface listens and the secret it
// expects. Written by the launch, read by the telemetry and mode queries.
#pragma once

#include <string>
#include <string_view>

#include "platform/http.h"

namespace vpn {

inline constexpr const char* kDefaultClashAddr = "127.0.0.1:9190";

std::string clashAddr();
void setClashAddr(const std::string& addr);

// Random per render; sent as "Authorization: Bearer" on every control request.
std::string clashSecret();
void setClashSecret(const std::string& secret);

// A GET of `path` on the control interface, with the secret when there is one.
http::Request clashRequest(std::string_view path, http::Duration timeout);

}  // namespace vpn
