// Test support: virtual time. Sleeps on the thread that made the clock pass
// at once and move the time on (a back-off costs nothing); sleeps on other
// threads (watchdogs) wait until the virtual time reaches their end, which
// only the owner's sleeps and advance() bring about, or until they are
// stopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "common/task.h"

namespace vpn::test {

class FakeClock final : public task::Timer {
public:
    using TimePoint = task::TimePoint;
    using Duration = task::Duration;

    FakeClock() : owner_(std::this_thread::get_id()) {}

    TimePoint now() override;
    bool sleepFor(Duration d, std::stop_token stop) override;

    // Moves the time on and wakes the sleepers whose end has come.
    void advance(Duration d);
    // The sleeps asked for on the owner's thread, in order.
    std::vector<Duration> ownerSleeps() const;
    // Waits (in real time, up to `limit`) until other threads have begun at
    // least `n` sleeps in all; false on time-out.
    bool waitForOtherSleeps(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    std::thread::id owner_;
    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    TimePoint now_{std::chrono::hours(1)};
    std::vector<Duration> ownerSleeps_;
    std::size_t otherSleeps_ = 0;
};

}  // namespace vpn::test
