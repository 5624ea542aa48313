// The `serve` command: the window's interface on a fixed loopback port for
// an ordinary browser, optionally answering the state with a simulated
// connection (mock mode).
#pragma once

#include <atomic>
#include <cstdint>

#include "cli.h"
#include "common/result.h"

namespace vpn {

// Set once by `serve -mock` before serving starts; read by the state route.
extern std::atomic<bool> mockMode;

inline constexpr std::int64_t kDefaultServePort = 9192;

struct ServeOptions {
    std::int64_t port = kDefaultServePort;
    bool mock = false;
};
// The options after "serve"; -h and malformed lines end the process.
ServeOptions parseServeOptions(const Args& args);

// `serve [-port N] [-mock]`: returns only when serving fails.
Status cmdServe(const Args& args);

}  // namespace vpn
