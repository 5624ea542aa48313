// The diagnostics report and its watcher as the process runs them: the
// connection state from the process's manager, the real clock.
#include <chrono>
#include <mutex>
#include <stop_token>
#include <thread>

#include "common/task.h"
#include "diagreport.h"
#include "singbox.h"

namespace vpn {

std::string collectDiag(std::string_view reason) {
    manager& m = connectionManager();
    return collectDiag(reason, DiagConnection{m.connected(), m.reconnecting()}, std::chrono::system_clock::now());
}

void startDiagAutoUpload() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::thread([] {
            static DiagStallWatch watch;
            DiagWatchDeps deps;
            deps.nowUnix = [] {
                return std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                    .count();
            };
            deps.sleep = [](std::chrono::seconds d) { return task::realTimer().sleepFor(d, std::stop_token{}); };
            deps.reconnecting = [] { return connectionManager().reconnecting(); };
            deps.upload = [] { (void)uploadDiag("auto:reconnect-stall"); };
            diagStallWatcher(deps, watch);
        }).detach();
    });
}

}  // namespace vpn
