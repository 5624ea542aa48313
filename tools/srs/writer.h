// Writes rule sets in the engine's binary format: "SRS", one version byte,
// then the zlib-compressed payload (rule count, rules).
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "rule.h"

namespace srs {

// The payload before compression.
vpn::Result<std::string> encodePayload(const std::vector<Rule>& rules, int version);

// The whole file, compressed at zlib's best level.
vpn::Result<std::string> compileRuleSet(const std::vector<Rule>& rules, int version);

}  // namespace srs
