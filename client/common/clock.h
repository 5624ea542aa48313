// Time as background work sees it: the current moment and a pause that a stop
// request cuts short. Injected so back-offs and watchdogs can be tested
// without real waits.
#pragma once

#include <chrono>
#include <stop_token>

namespace vpn {

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;
    virtual TimePoint now() = 0;
    // Waits for `d` unless `stop` is requested first; false when it was.
    virtual bool sleepFor(Duration d, std::stop_token stop = {}) = 0;
};

// The steady clock and real waits.
Clock& systemClock();

}  // namespace vpn
