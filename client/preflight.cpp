#include "preflight.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "buildinfo.h"
#include "platform/crypto.h"
#include "platform/net.h"

namespace vpn {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kCacheLife = std::chrono::seconds(30);
constexpr char kMagicCookie[] = {'\x21', '\x12', '\xA4', '\x42'};

struct ProbeCache {
    std::mutex mu;
    bool valid = false;
    bool answer = false;
    Clock::time_point at;
};

ProbeCache& cache() {
    static ProbeCache c;
    return c;
}

// Shared with the probe tasks, which may outlive the caller's wait.
struct ProbeRun {
    std::atomic<bool> success{false};
    std::mutex mu;
    std::condition_variable cv;
    std::size_t pending = 0;
};

std::vector<StunTarget> parseTargets(const std::string& list) {
    std::vector<StunTarget> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(start, end - start);
        const auto colon = item.rfind(':');
        if (colon != std::string::npos) out.push_back({item.substr(0, colon), std::stoi(item.substr(colon + 1))});
        start = end + 1;
    }
    return out;
}

}  // namespace

const std::vector<StunTarget>& stunTargets() {
    static const std::vector<StunTarget> targets = parseTargets(build::kStunServers);
    return targets;
}

bool isStunSuccess(const std::string& reply) {
    return reply.size() >= 20 && reply[0] == '\x01' && reply[1] == '\x01' && reply.compare(4, 4, kMagicCookie, 4) == 0;
}

bool stunReachable(const StunTarget& target, std::chrono::milliseconds limit) {
    auto txid = crypto::randomBytes(12);
    if (!txid) return false;
    std::string request("\x00\x01\x00\x00", 4);
    request.append(kMagicCookie, 4);
    request += *txid;
    auto reply = net::udpExchange(target.host, target.port, request, limit, 128);
    return reply && isStunSuccess(*reply);
}

bool probeUDPEgress(const std::vector<StunTarget>& targets, std::chrono::milliseconds perTarget,
                    std::chrono::milliseconds overall) {
    auto run = std::make_shared<ProbeRun>();
    run->pending = targets.size();
    for (const auto& t : targets) {
        std::thread([run, t, perTarget] {
            if (stunReachable(t, perTarget)) run->success = true;
            std::lock_guard g(run->mu);
            if (--run->pending == 0) run->cv.notify_all();
        }).detach();
    }
    std::unique_lock lk(run->mu);
    run->cv.wait_for(lk, overall, [&] { return run->pending == 0; });
    return run->success;
}

bool udpEgressOK() {
    auto& c = cache();
    {
        std::lock_guard g(c.mu);
        if (c.valid && Clock::now() - c.at < kCacheLife) return c.answer;
    }
    const bool answer = probeUDPEgress(stunTargets());
    std::lock_guard g(c.mu);
    c.valid = true;
    c.answer = answer;
    c.at = Clock::now();
    return answer;
}

void invalidateUDPProbe() {
    std::lock_guard g(cache().mu);
    cache().valid = false;
}

}  // namespace vpn
