/*
 * Provides the process-wide real timer: now() reads the steady clock, and sleepFor waits on a
 * condition variable that only the timeout or a stop request can end.
 */
#include "common/task.h"

#include <condition_variable>
#include <mutex>

namespace vpn::task {
namespace {

class RealTimer final : public Timer {
public:
    TimePoint now() override { return Clock::now(); }

    bool sleepFor(Duration d, std::stop_token stop) override {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lk(m);
        cv.wait_for(lk, stop, d, [] { return false; });
        return !stop.stop_requested();
    }
};

}  // namespace

Timer& realTimer() {
    static RealTimer timer;
    return timer;
}

}  // namespace vpn::task
