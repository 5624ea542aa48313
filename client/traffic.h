// Live speeds and session totals from the engine's byte counters, and the
// lifetime totals kept in the store. The traffic record's lock may be held
// while the lifetime lock is taken, never the other way round.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "common/task.h"
#include "platform/http.h"

namespace vpn {

inline constexpr std::chrono::seconds kSamplePeriod{1};
inline constexpr std::chrono::seconds kLifeFlushPeriod{30};
inline constexpr http::Duration kControlSampleTimeout{1500};

// Lifetime bytes, fed with the engine's running totals, each byte counted
// once however often the engine restarts.
class lifeAcc {
public:
    struct Totals {
        std::int64_t down = 0;
        std::int64_t up = 0;
        bool operator==(const Totals&) const = default;
    };

    // Adds what the engine's totals grew by since the last call.
    void account(std::int64_t downTotal, std::int64_t upTotal);
    // The next engine run counts from zero.
    void resetSession();
    Totals snapshot();
    // Writes the totals to the store when they changed since the last write.
    void flush();

private:
    void ensureLoaded();  // with mu held

    std::mutex mu;
    std::int64_t down = 0;
    std::int64_t up = 0;
    std::int64_t seenDown = 0;
    std::int64_t seenUp = 0;
    bool dirty = false;
    bool loaded = false;
};

// Speeds, session totals, the public address and the connection's start.
class liveTraffic {
public:
    struct Speeds {
        double downSpeed = 0;
        double upSpeed = 0;
        std::int64_t sessDown = 0;
        std::int64_t sessUp = 0;
    };
    struct Address {
        std::string publicIP;
        std::optional<std::chrono::system_clock::time_point> since;
    };

    // A connection was accepted: the duration starts and the next sample
    // only sets the baseline.
    void connectionStarted(std::chrono::system_clock::time_point now);
    // The engine was restarted for another node: duration and baseline restart.
    void engineRestarted(std::chrono::system_clock::time_point now);
    void connectionEnded();
    // The tunnel is down: no baseline, no speeds.
    void notConnected();
    // One sample of the engine's totals taken at `at`; feeds `life`.
    void record(std::int64_t downTotal, std::int64_t upTotal, task::TimePoint at, lifeAcc& life);
    void setPublicIP(std::string ip);
    // For an off-screen render of the widget.
    void setForDisplay(const Speeds& s);

    Speeds speeds();
    Address address();

private:
    std::mutex mu;
    std::int64_t lastDown = 0;
    std::int64_t lastUp = 0;
    std::optional<task::TimePoint> lastAt;
    double downSpeed = 0;
    double upSpeed = 0;
    std::int64_t sessDown = 0;
    std::int64_t sessUp = 0;
    std::string publicIP;
    std::optional<std::chrono::system_clock::time_point> since;
};

// The process's records.
liveTraffic& liveTrafficRecord();
lifeAcc& lifeTotals();

// One sample: while connected, the engine's totals from its control
// interface; a failed or malformed reply changes nothing.
void readClashTraffic(bool connected, liveTraffic& traffic, lifeAcc& life, task::Timer& timer,
                      http::Client& client = http::systemClient());

// Until `stop`: a sample every second. A slow sample delays the next tick at
// most; the ticks it missed are dropped, not caught up.
void trafficSampler(std::stop_token stop, task::Timer& timer, const std::function<bool()>& connected,
                    liveTraffic& traffic, lifeAcc& life, http::Client& client = http::systemClient());

// Until `stop`: flush every 30 s.
void lifeFlusher(std::stop_token stop, task::Timer& timer, lifeAcc& life);

}  // namespace vpn
