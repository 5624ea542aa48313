// Version texts as the update source writes them: up to three dot-separated
// integers with an optional leading lower-case "v".
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vpn {

// "v1.2.10" gives 1, 2, 10. A part that is missing or not an integer counts
// as 0; the third part keeps any further dots ("1.2.3.4" gives 1, 2, 0).
std::array<std::int64_t, 3> parseVer(std::string_view v);

// Whether a is newer than b.
bool verGreater(std::string_view a, std::string_view b);

}  // namespace vpn
