// Protection of a stored secret (the account password) so that the file
// holding it does not give it away. Only this machine can open the result.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace vpn::platform {

// Bytes that only this machine can turn back into `plain`. `keyDir` is where a
// machine key is kept on systems without a data-protection service of their
// own; the key is created there (private to the user) on first need.
Result<std::string> protectSecret(std::string_view plain, const std::string& keyDir);
// The inverse; fails on another machine's or a damaged value.
Result<std::string> unprotectSecret(std::string_view sealed, const std::string& keyDir);

}  // namespace vpn::platform
