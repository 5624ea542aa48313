// Names of the running system, as reports show them.
#pragma once

namespace vpn::platform {

const char* osName();    // "linux", "windows"
const char* archName();  // "amd64", "arm64"

}  // namespace vpn::platform
