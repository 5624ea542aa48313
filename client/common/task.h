// What background tasks are given so they can be stopped and tested without
// waiting: a stop token from their owner and a timer that tells the time and
// sleeps. Production code uses realTimer(); tests pass a timer whose sleeps
// return at once.
#pragma once

#include <chrono>
#include <stop_token>

namespace vpn::task {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = Clock::duration;

class Timer {
public:
    virtual ~Timer() = default;
    virtual TimePoint now() = 0;
    // Sleeps for `d` unless `stop` is requested first; false when stopped.
    virtual bool sleepFor(Duration d, std::stop_token stop = {}) = 0;
};

// The steady clock and real sleeps, cut short by a stop request.
Timer& realTimer();

}  // namespace vpn::task
