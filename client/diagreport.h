// The connection diagnostics report: version, account, connection state and
// the tails of the engine's log and configuration, sent to the operator when
// the user asks and when a connection stays stuck reconnecting. No account
// key, password or control secret ever leaves in a report.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/http.h"

namespace vpn {

inline constexpr std::size_t kDiagLogTail = 49152;
inline constexpr std::size_t kDiagConfigTail = 32768;

struct DiagConnection {
    bool connected = false;
    bool reconnecting = false;
};

// The report for `reason` ("manual", "auto:reconnect-stall").
std::string collectDiag(std::string_view reason);
std::string collectDiag(std::string_view reason, DiagConnection conn, std::chrono::system_clock::time_point now);

// Builds one report and posts it to the built-in service.
Status uploadDiag(std::string_view reason, http::Client& client = http::systemClient());

// The text with the value of every "uuid", "password" and "secret" key
// replaced by "***".
std::string maskSecretKeys(std::string_view text);

// The last `limit` bytes of a file, white space trimmed; the read error in
// the report's words when it cannot be read.
std::string fileTail(const std::string& path, std::size_t limit, bool maskKeys);

// When the stall watcher reports: a stall seen on one tick is reported on
// the tick 75 s later, and at most once every 30 minutes.
class DiagStallWatch {
public:
    static constexpr std::int64_t kStallSeconds = 75;
    static constexpr std::int64_t kSpacingSeconds = 1800;
    // One tick at `now` (Unix seconds); true when a report is due now.
    bool tick(std::int64_t now, bool reconnecting);

private:
    std::atomic<std::int64_t> stallSince_{0};
    std::atomic<std::int64_t> lastAutoUpload_{0};
};

inline constexpr std::chrono::seconds kDiagTick{15};

// What the watcher runs on; the real one ticks every 15 s for the process.
struct DiagWatchDeps {
    std::function<std::int64_t()> nowUnix;
    // Sleeps one period; false when the watcher is to stop.
    std::function<bool(std::chrono::seconds)> sleep;
    std::function<bool()> reconnecting;
    std::function<void()> upload;
};
void diagStallWatcher(const DiagWatchDeps& deps, DiagStallWatch& watch);

// Starts the process's watcher once; later calls do nothing.
void startDiagAutoUpload();

}  // namespace vpn
