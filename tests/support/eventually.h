// Test support: waits for a condition instead of a fixed time.
#pragma once

#include <chrono>
#include <thread>

namespace vpn::test {

// True as soon as `pred` holds; false when it still does not after `limit`.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace vpn::test
