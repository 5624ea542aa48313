/*
 * Decides, without acting on them, how the supervisor retries the engine and what one fetched
 * status does to a wanted connection: the backoff wait, when to give up, resetting the count after
 * a healthy run.
 */
#include "supervision.h"

#include <algorithm>

namespace vpn::supervision {

Duration backoffWait(int attempts) {
    const Duration wanted = std::chrono::seconds(attempts);
    return std::clamp(wanted, kMinBackoff, kMaxBackoff);
}

bool shouldGiveUp(int attempts) { return attempts >= kMaxAttempts; }

int attemptsAfterRun(int attempts, std::chrono::nanoseconds ran) { return ran > kHealthyRun ? 0 : attempts + 1; }

WatchDecision decideOnStatus(const clientStatus& st, const std::string& previousBoot) {
    WatchDecision d;
    // A change of boot ID counts only when both IDs are known, so the first status ever seen never
    // forces a restart.
    if (!st.BootID.empty() && !previousBoot.empty() && st.BootID != previousBoot) {
        d.kind = WatchDecision::Kind::restart;
        return d;
    }
    if (auto msg = st.dropMessage(); !msg.empty()) {
        d.kind = WatchDecision::Kind::drop;
        d.notice = {msg, st.blockMessage().empty(), st.OverHourly};
        return d;
    }
    d.bandwidth = std::max<std::int64_t>(st.Bandwidth, 0);
    return d;
}

}  // namespace vpn::supervision
