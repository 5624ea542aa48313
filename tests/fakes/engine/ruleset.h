// Binary rule-set files as the engine reads them when it builds a
// configuration: magic "SRS", a format version it supports, a zlib stream,
// and rules that parse.
#pragma once

#include <optional>
#include <string>

namespace fake {

inline constexpr int kMaxRuleSetVersion = 3;

// The reason the engine would refuse these file contents, or none.
std::optional<std::string> binaryRuleSetFault(const std::string& bytes);

}  // namespace fake
