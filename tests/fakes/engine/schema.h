// The configuration schema as the engine decodes it: strictly, so a key that
// its object type does not know, or a value of the wrong JSON type, fails the
// whole document. The allow-lists cover the fields the client renders and
// the engine's documented fields of the same object types; object types the
// stand-in does not model (some inbound, outbound, endpoint and service
// types) are refused as unknown types.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace fake {

using Json = nlohmann::ordered_json;

// The first decoding fault in document order, worded like the engine's:
// `json: unknown field "x"`, `json: cannot unmarshal string into Go struct
// field up_mbps of type int`, `unknown outbound type: x`, ...
std::optional<std::string> decodeFault(const Json& config);

// The same for a rule-set source file ({"version": N, "rules": [...]}).
std::optional<std::string> ruleSetSourceFault(const Json& source);

// Go's duration syntax ("1m", "1h30m", "300ms", "0").
bool isDuration(const std::string& s);
// An address prefix such as "172.19.0.1/30" or "fdfe::1/126".
bool isPrefix(const std::string& s);
bool isIPAddress(const std::string& s);

}  // namespace fake
