// Whether UDP leaves the machine (so the QUIC transport is worth offering),
// and which kind of transport the running engine uses.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http.h"

namespace vpn {

struct StunTarget {
    std::string host;
    int port = 0;
};

// The build's list of public STUN servers.
const std::vector<StunTarget>& stunTargets();

// Cached for 30 s; the window's connect throws the cached answer away.
bool udpEgressOK();
void invalidateUDPProbe();

// The cache behind udpEgressOK, with the clock and the probe supplied.
class UdpProbeCache {
public:
    using Clock = std::chrono::steady_clock;
    bool answer(Clock::time_point now, const std::function<bool()>& probe);
    void invalidate();

private:
    std::mutex mu_;
    bool valid_ = false;
    bool answer_ = false;
    Clock::time_point at_;
};

// Probes every target in parallel and answers within `overall`.
bool probeUDPEgress(const std::vector<StunTarget>& targets,
                    std::chrono::milliseconds perTarget = std::chrono::milliseconds(2000),
                    std::chrono::milliseconds overall = std::chrono::milliseconds(2300));
bool stunReachable(const StunTarget& target, std::chrono::milliseconds limit);

// The label of the transport the engine's automatic group uses now; asks the
// control interface (600 ms) and falls back to what the last render chose.
std::string activeNetMode();
std::string activeNetMode(http::Client& client);

// A binding success answer: type 01 01 and the magic cookie at bytes 4..7.
bool isStunSuccess(const std::string& reply);

}  // namespace vpn
