/*
 * The real Clock. now reads the steady clock, and sleepFor waits on a local condition variable
 * whose predicate never holds, so only the stop token or the timeout ends the wait.
 */
#include "common/clock.h"

#include <condition_variable>
#include <mutex>

namespace vpn {
namespace {

class SteadyClock final : public Clock {
public:
    TimePoint now() override { return std::chrono::steady_clock::now(); }

    bool sleepFor(Duration d, std::stop_token stop) override {
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lk(mu);
        // Nothing but a stop request wakes it early.
        cv.wait_for(lk, stop, d, [] { return false; });
        // False whenever a stop has been requested by now, including one that arrives just as the
        // full wait ends.
        return !stop.stop_requested();
    }
};

}  // namespace

Clock& systemClock() {
    static SteadyClock clock;
    return clock;
}

}  // namespace vpn
