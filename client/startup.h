// Launch at logon: the client registers itself as a logon task, asks
// whether it is registered (remembering the answer for 10 s, since the state
// snapshot and the tray menu ask often) and moves a task left under the
// name of an earlier edition to the current name.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/logontask.h"

namespace vpn {

inline constexpr const char* kStartupTaskName = "Velmora-VPN Client";
inline constexpr const char* kLegacyStartupTaskName = "WXTR-VPN Client";

class StartupControl {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    StartupControl(platform::LogonTasks& tasks, std::function<std::string()> exePath, Clock clock);

    // Holds the cache lock for the whole query, so callers queue behind one
    // query rather than each asking the system.
    bool startupEnabled();
    // Leaves the cache alone: callers invalidate it after a change succeeded.
    Status setStartup(bool on);
    void invalidateStartupCache();
    void migrateLegacyStartupTask();

private:
    platform::LogonTasks& tasks_;
    std::function<std::string()> exePath_;
    Clock clock_;
    std::mutex cacheLock_;
    bool cached_ = false;
    std::optional<std::chrono::steady_clock::time_point> cachedAt_;
};

// The process-wide control over the system's logon tasks.
StartupControl& startupControl();

bool startupEnabled();
Status setStartup(bool on);
void invalidateStartupCache();
void migrateLegacyStartupTask();

}  // namespace vpn
