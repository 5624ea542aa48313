// Test support: a stand-in engine process for launches the test scripts.
#pragma once

#include <memory>
#include <optional>

#include "launch.h"
#include "platform/process.h"

namespace vpn::test {

// `sleep 60`, ended like an engine when the manager ends it; the start's
// error when it cannot run.
inline Result<Launched> sleeperEngine() {
    platform::Command c;
    c.args = {"sleep", "60"};
    auto p = platform::start(c);
    if (!p) return p.error();
    return Launched{std::shared_ptr<platform::Process>(std::move(*p)), std::nullopt};
}

}  // namespace vpn::test
