// Node links: "tunlet://" followed by base64 of a JSON node profile.
#pragma once

#include <string_view>

#include "common/result.h"
#include "store.h"

namespace vpn {

// Never returns a partial profile: either every required field is present
// and the defaults are filled, or one of the link errors.
Result<Profile> parseLink(std::string_view link);

}  // namespace vpn
