// What "check" does: read the configuration, decode it strictly, then build
// every part without starting any, reading the local rule-set files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "schema.h"

namespace fake {

struct CheckedConfig {
    Json doc;
    std::vector<std::string> warnings;  // printed as WARN lines; not failures
    std::optional<std::string> fatal;   // the FATAL message when the check fails
};

// Relative paths (the file and the rule sets it names) are taken from the
// working folder, as the engine does after "-D".
CheckedConfig checkConfigFile(const std::string& path);

}  // namespace fake
