// Test support: an environment variable set (or removed) for the life of a
// scope and restored afterwards.
#pragma once

#include <optional>
#include <string>

namespace vpn::test {

class ScopedEnv {
public:
    // nullopt removes the variable.
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace vpn::test
