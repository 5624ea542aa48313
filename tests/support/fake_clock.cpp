/*
 * One mutex and condition variable drive the virtual clock. Sleeps on the owner's thread are
 * recorded and move time on at once. Sleeps on other threads are counted and then wait until time
 * reaches their end.
 */
#include "support/fake_clock.h"

namespace vpn::test {

task::TimePoint FakeClock::now() {
    std::lock_guard lk(mu_);
    return now_;
}

bool FakeClock::sleepFor(Duration d, std::stop_token stop) {
    std::unique_lock lk(mu_);
    if (std::this_thread::get_id() == owner_) {
        ownerSleeps_.push_back(d);
        now_ += d;
        cv_.notify_all();
        // The owner's sleep completes at once, and it reports false only when a stop was already
        // requested.
        return !stop.stop_requested();
    }
    ++otherSleeps_;
    const TimePoint end = now_ + d;
    cv_.notify_all();
    // The notify lets waitForOtherSleeps see the new count. A stop request ends the wait with
    // false.
    return cv_.wait(lk, stop, [&] { return now_ >= end; });
}

void FakeClock::advance(Duration d) {
    std::lock_guard lk(mu_);
    now_ += d;
    cv_.notify_all();
}

std::vector<task::Duration> FakeClock::ownerSleeps() const {
    std::lock_guard lk(mu_);
    return ownerSleeps_;
}

bool FakeClock::waitForOtherSleeps(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return otherSleeps_ >= n; });
}

}  // namespace vpn::test
