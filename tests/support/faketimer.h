// Test support: a timer whose sleeps return almost at once. Each thread sees
// its own time, moved on by its own sleeps (and by advance() for all), so
// two tasks sharing the timer never stretch each other's waits.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "common/task.h"

namespace vpn::test {

class FakeTimer final : public task::Timer {
public:
    task::TimePoint now() override;
    // Moves the calling thread's time on by `d`, after a real pause of 1 ms
    // so that a task looping on sleeps does not starve the others.
    bool sleepFor(task::Duration d, std::stop_token stop) override;

    // Every thread's time moves on by `d`.
    void advance(task::Duration d);
    // Moves only the calling thread's time, as a slow call would.
    void advanceThisThread(task::Duration d);
    // Called on the sleeping thread with the slept duration, after the time moved.
    void onSleep(std::function<void(task::Duration)> hook);

private:
    std::mutex mu_;
    task::TimePoint base_ = task::TimePoint{} + std::chrono::hours(1000);
    task::Duration shared_{0};
    std::map<std::thread::id, task::Duration> own_;
    std::function<void(task::Duration)> hook_;
};

}  // namespace vpn::test
