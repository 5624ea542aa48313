// The supervisor's and status watcher's decisions, kept apart from the
// threads and processes that act on them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "status.h"

namespace vpn::supervision {

using Duration = std::chrono::milliseconds;

inline constexpr int kMaxAttempts = 8;
inline constexpr Duration kMinBackoff{1500};
inline constexpr Duration kMaxBackoff{8000};
inline constexpr Duration kWantPoll{200};
// An engine that ran this long was working; its end starts the count again.
inline constexpr Duration kHealthyRun{40'000};
inline constexpr int kWatchTicks = 25;  // of kWantPoll between status fetches

inline constexpr const char* kGaveUpMessage =
    "连接已断开：多次自动重连失败，服务器可能已关闭或网络异常。请稍后点击「重新连接」重试。";

// The wait before the next attempt after `attempts` failed or ended runs:
// that many seconds, kept between 1.5 s and 8 s.
Duration backoffWait(int attempts);
bool shouldGiveUp(int attempts);
// The count after an engine run of `ran` ended.
int attemptsAfterRun(int attempts, std::chrono::nanoseconds ran);

struct DisconnectNotice {
    std::string msg;
    bool reconnectable = false;
    bool upgradeable = false;

    bool operator==(const DisconnectNotice&) const = default;
};

// What one fetched status does to a wanted connection.
struct WatchDecision {
    enum class Kind {
        keep,     // carry on, applying `bandwidth` when it is above 0
        restart,  // the service restarted: start the engine again
        drop,     // end the connection with `notice`
    };
    Kind kind = Kind::keep;
    DisconnectNotice notice;
    std::int64_t bandwidth = 0;

    bool operator==(const WatchDecision&) const = default;
};

// `previousBoot` is the boot identifier seen before this status ("" for none).
WatchDecision decideOnStatus(const clientStatus& st, const std::string& previousBoot);

}  // namespace vpn::supervision
