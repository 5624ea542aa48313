// What the window's routes act on: the connection manager with its
// telemetry, the service client and the slow local sources the state reads.
// The process has one; tests build their own around a manager of their own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "connectops.h"
#include "platform/http.h"

namespace vpn::ui {

struct UiContext {
    Session session;
    http::Client* client = &http::systemClient();
    // The running engine's transport label (asked only while connected).
    std::function<std::string()> netMode;
    // Launch at logon: the cached query, the change, and dropping the cache
    // after a change the system accepted.
    std::function<bool()> startupEnabled;
    std::function<Status(bool)> setStartup;
    std::function<void()> invalidateStartupCache;
    std::function<std::chrono::system_clock::time_point()> now;
};

// Launch at logon as the desktop shell provides it.
struct StartupOps {
    std::function<bool()> enabled;
    std::function<Status(bool)> set;
    std::function<void()> invalidate;
};
// Called once at start by whoever owns launch at logon; until then the
// client is not started at logon and a change is refused.
void installStartupOps(StartupOps ops);

// The process's manager, records and service client.
std::shared_ptr<const UiContext> processContext();

}  // namespace vpn::ui
