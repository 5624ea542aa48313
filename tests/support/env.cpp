/*
 * Remembers the variable's current value, if it has one, and applies the new value or removes the
 * variable. On destruction it puts back the remembered value, or removes the variable if it had
 * none.
 */
#include "support/env.h"

#include <cstdlib>

namespace vpn::test {
namespace {

void setOrRemove(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* prev = std::getenv(name_.c_str())) previous_ = prev;
    setOrRemove(name_, value);
}

ScopedEnv::~ScopedEnv() { setOrRemove(name_, previous_); }

}  // namespace vpn::test
