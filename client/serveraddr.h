// The built-in service address: carried only in sealed form and opened at run
// time, unless "TUNLET_SERVER" overrides it.
#pragma once

#include <string>

#include "cli.h"
#include "common/result.h"

namespace vpn {

// The sealing key: SHA-256 of the build's 40-character label.
Result<std::string> addrGCM();

// "" when there is no usable address (override unset and the sealed text
// does not open under this build's label).
std::string builtinServer();

// Opens a sealed text under a given key; exposed for tests of other builds.
std::string openSealed(const std::string& sealed, const std::string& key);

Result<std::string> sealServer(const std::string& address);
Status cmdSealServer(const std::string& address);
Status cmdSealServerArgs(const Args& args);

}  // namespace vpn
