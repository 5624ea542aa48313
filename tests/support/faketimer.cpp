/*
 * Fake clock whose now() is a fixed base plus a shared offset plus the calling thread's own
 * offset. All three are read and changed under one mutex.
 */
#include "support/faketimer.h"

namespace vpn::test {

task::TimePoint FakeTimer::now() {
    std::lock_guard g(mu_);
    return base_ + shared_ + own_[std::this_thread::get_id()];
}

bool FakeTimer::sleepFor(task::Duration d, std::stop_token stop) {
    if (stop.stop_requested()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::function<void(task::Duration)> hook;
    {
        std::lock_guard g(mu_);
        own_[std::this_thread::get_id()] += d;
        hook = hook_;
    }
    // The hook is copied under the lock and called after the lock is released, so it may call
    // advance() without deadlocking on the non-recursive mutex.
    if (hook) hook(d);
    return !stop.stop_requested();
}

void FakeTimer::advance(task::Duration d) {
    std::lock_guard g(mu_);
    shared_ += d;
}

void FakeTimer::advanceThisThread(task::Duration d) {
    std::lock_guard g(mu_);
    own_[std::this_thread::get_id()] += d;
}

void FakeTimer::onSleep(std::function<void(task::Duration)> hook) {
    std::lock_guard g(mu_);
    hook_ = std::move(hook);
}

}  // namespace vpn::test
