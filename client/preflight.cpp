/*
 * Decides whether outbound UDP works by sending STUN binding requests to the build's servers in
 * parallel, and labels the transport the engine is using. udpEgressOK hands a probe of every
 * stunTargets() entry to one process-wide UdpProbeCache, which reuses an answer for 30 seconds or
 * until invalidateUDPProbe clears it. probeUDPEgress starts one detached thread per target, and
 * all of them share a ProbeRun through a shared_ptr, so a thread that finishes after the wait ends
 * still writes into live state. activeNetMode asks the control interface which member the
 * automatic group uses and falls back to renderedUDP.
 */
#include "preflight.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "buildinfo.h"
#include "clashapi.h"
#include "common/json.h"
#include "config.h"
#include "platform/crypto.h"
#include "platform/net.h"

namespace vpn {
namespace {

using Clock = std::chrono::steady_clock;
// How long an answer stays usable: UdpProbeCache::answer compares now minus the stored time
// against it, so an answer taken at t=0 is reused for any now below t=30 s.
constexpr auto kCacheLife = std::chrono::seconds(30);
constexpr char kMagicCookie[] = {'\x21', '\x12', '\xA4', '\x42'};

// A function-local static, built on first use: udpEgressOK and invalidateUDPProbe share this one
// instance.
UdpProbeCache& cache() {
    static UdpProbeCache c;
    return c;
}

// Shared with the probe tasks, which may outlive the caller's wait.
struct ProbeRun {
    // Set by any probe thread that got a valid reply and never reset within a run, so one
    // reachable target is enough.
    std::atomic<bool> success{false};
    std::mutex mu;
    std::condition_variable cv;
    // Threads that have not reported yet; guarded by mu, and cv is signalled when it reaches zero.
    std::size_t pending = 0;
};

// Splits "host:port;host:port". The last colon in an item splits it, so "::1:3478" gives host
// "::1" and port 3478. Items without a colon are skipped, including the empty one after a trailing
// ';'. std::stoi throws on a port that is not a number.
std::vector<StunTarget> parseTargets(const std::string& list) {
    std::vector<StunTarget> out;
    std::size_t start = 0;
    // The loop runs while start <= size so the item after the last ';' is read; start passes
    // size() only after that item, which ends the loop.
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
    // Parsed on the first call and kept for the rest of the process.
    static const std::vector<StunTarget> targets = parseTargets(build::kStunServers);
    return targets;
}

// The size check comes first, so compare(4, 4, ...) never starts past the end of a short reply.
bool isStunSuccess(const std::string& reply) {
    return reply.size() >= 20 && reply[0] == '\x01' && reply[1] == '\x01' && reply.compare(4, 4, kMagicCookie, 4) == 0;
}

// The request is the 20-byte header: type 00 01, length 0, the magic cookie, then 12 random bytes
// as the transaction ID. When no random bytes can be had, the target counts as unreachable.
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
            // success is written before the lock is taken, so once the waiter sees pending reach
            // 0, every success is already visible.
            if (stunReachable(t, perTarget)) run->success = true;
            std::lock_guard g(run->mu);
            if (--run->pending == 0) run->cv.notify_all();
        }).detach();
    }
    std::unique_lock lk(run->mu);
    // Waits until every thread has reported or overall has passed, whichever comes first. With the
    // defaults (2000 ms per target, 2300 ms overall) the answer comes within about 2300 ms. With
    // an empty list pending starts at 0, the predicate is true at once, and the answer is false.
    run->cv.wait_for(lk, overall, [&] { return run->pending == 0; });
    // Read after the wait whether or not it timed out; a probe that succeeds later does not change
    // this answer.
    return run->success;
}

// The lock is not held while probing: two renders at once may both probe,
// and the later answer stays.
bool UdpProbeCache::answer(Clock::time_point now, const std::function<bool()>& probe) {
    {
        std::lock_guard g(mu_);
        // A stale or invalidated answer falls through to a new probe.
        if (valid_ && now - at_ < kCacheLife) return answer_;
    }
    // Runs outside mu, so a caller that finds a valid answer, or one calling invalidate, does not
    // wait for the probe.
    const bool fresh = probe();
    std::lock_guard g(mu_);
    valid_ = true;
    answer_ = fresh;
    // Stamped with the now passed in, not with the time the probe ended, so a 2.3 s probe leaves
    // about 27.7 s of cache life.
    at_ = now;
    return fresh;
}

// Only clears valid_; the next answer call probes again.
void UdpProbeCache::invalidate() {
    std::lock_guard g(mu_);
    valid_ = false;
}

bool udpEgressOK() {
    // Uses the default per-target and overall limits.
    return cache().answer(Clock::now(), [] { return probeUDPEgress(stunTargets()); });
}

void invalidateUDPProbe() { cache().invalidate(); }

std::string activeNetMode(http::Client& client) {
    static const std::string kTurbo = "极速 · UDP/QUIC";
    // Read once before the request and used only when the reply names no known member.
    const bool udp = renderedUDP;
    if (auto reply = client.send(clashRequest("/proxies/auto", std::chrono::milliseconds(600)))) {
        auto doc = json::parse(reply->body);
        if (doc && doc->is_object()) {
            const auto now = doc->value("now", std::string());
            // rfind(prefix, 0) can only match at position 0, so it is a prefix test: "hy2-x" gives
            // the UDP label, and "vless-x" gives the TCP label that says UDP is avoided.
            if (now.rfind("hy2", 0) == 0) return kTurbo;
            if (now.rfind("vless", 0) == 0) return "高兼容 · TCP · 已自动规避 UDP 限制";
        }
    }
    // No reply, an unparsable body, a non-object, or a member with another prefix all end here.
    return udp ? kTurbo : "高兼容 · TCP";
}

std::string activeNetMode() { return activeNetMode(http::systemClient()); }

}  // namespace vpn
