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

// The process's manager, records and service client.
std::shared_ptr<const UiContext> processContext();

}  // namespace vpn::ui
