// Whether UDP leaves the machine (so the QUIC transport is worth offering),
// and which kind of transport the running engine uses.
#pragma once

#include <chrono>
#include <string>
#include <vector>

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

// Probes every target in parallel and answers within `overall`.
bool probeUDPEgress(const std::vector<StunTarget>& targets,
                    std::chrono::milliseconds perTarget = std::chrono::milliseconds(2000),
                    std::chrono::milliseconds overall = std::chrono::milliseconds(2300));
bool stunReachable(const StunTarget& target, std::chrono::milliseconds limit);

// A binding success answer: type 01 01 and the magic cookie at bytes 4..7.
bool isStunSuccess(const std::string& reply);

}  // namespace vpn
