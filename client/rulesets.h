// The two rule sets the engine loads for direct routing: domestic domains
// (geosite-cn.srs) and domestic address ranges (geoip-cn.srs). They are
// generated from the lists in rules/ at build time and carried inside the
// program.
#pragma once

#include <string_view>

#include "common/result.h"

namespace vpn {

std::string_view geositeRules();  // bytes of geosite-cn.srs
std::string_view geoipRules();    // bytes of geoip-cn.srs

// Writes geosite-cn.srs, then geoip-cn.srs, each whole, into rulesDir()
// (created when missing), with permission bits 0644. Stops at the first error.
Status writeRules();

}  // namespace vpn
