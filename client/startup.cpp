/*
 * Gives the process one StartupControl over the system's logon tasks. Each query goes through a
 * cache whose age is measured with the injected clock. setStartup creates or removes the task
 * directly. The free functions at the end forward to that single instance, so every caller shares
 * one cache.
 */
#include "startup.h"

#include "paths.h"

namespace vpn {

namespace {
// Within this age the stored answer is returned without asking the system. Queries at 0 s and 9 s
// cost one system call; a query at 10 s asks again.
constexpr auto kCacheLife = std::chrono::seconds(10);
}

StartupControl::StartupControl(platform::LogonTasks& tasks, std::function<std::string()> exePath, Clock clock)
    : tasks_(tasks), exePath_(std::move(exePath)), clock_(std::move(clock)) {}

bool StartupControl::startupEnabled() {
    std::lock_guard<std::mutex> hold(cacheLock_);
    const auto now = clock_();
    // The first call finds cachedAt_ empty and always queries.
    if (cachedAt_ && now - *cachedAt_ < kCacheLife) return cached_;
    cached_ = tasks_.exists(kStartupTaskName);
    cachedAt_ = now;
    return cached_;
}

Status StartupControl::setStartup(bool on) {
    if (!on) return tasks_.remove(kStartupTaskName);
    const std::string exe = exePath_();
    // An empty path would register a task with nothing to run, so this fails before the task store
    // is touched.
    if (exe.empty()) return Error("无法确定程序路径 / cannot locate the running executable");
    return tasks_.create(kStartupTaskName, exe);
}

void StartupControl::invalidateStartupCache() {
    std::lock_guard<std::mutex> hold(cacheLock_);
    cachedAt_.reset();
}

// The results of both steps are ignored. The cache is dropped afterwards because the set of tasks
// may have changed.
void StartupControl::migrateLegacyStartupTask() {
    if (!tasks_.exists(kLegacyStartupTaskName)) return;
    (void)setStartup(true);
    (void)tasks_.remove(kLegacyStartupTaskName);
    invalidateStartupCache();
}

StartupControl& startupControl() {
    // Built on the first call. A steady clock keeps wall-clock changes from stretching or cutting
    // the cache life.
    static StartupControl control(
        platform::systemLogonTasks(), [] { return exeSelfPath(); }, [] { return std::chrono::steady_clock::now(); });
    return control;
}

bool startupEnabled() { return startupControl().startupEnabled(); }
Status setStartup(bool on) { return startupControl().setStartup(on); }
void invalidateStartupCache() { startupControl().invalidateStartupCache(); }
void migrateLegacyStartupTask() { startupControl().migrateLegacyStartupTask(); }

}  // namespace vpn
