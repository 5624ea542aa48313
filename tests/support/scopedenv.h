// Test support: sets an environment variable for one scope and puts the
// previous value (or its absence) back afterwards.
#pragma once

#include <optional>
#include <string>

namespace vpn::test {

class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);  // none: unset
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace vpn::test
