/*
 * Turns the engine's running byte counters into live speeds, session totals and lifetime totals.
 * trafficSampler polls the engine's /connections endpoint once per period through
 * readClashTraffic, which passes each good sample to liveTraffic::record. record derives the
 * speeds from the previous sample and hands the totals on to lifeAcc::account. lifeAcc reads its
 * starting totals from the store on first use, and lifeFlusher writes them back periodically when
 * they have grown.
 */
#include "traffic.h"

#include <algorithm>

#include "clashapi.h"
#include "common/json.h"
#include "store.h"

namespace vpn {

// ---- lifetime totals ----

void lifeAcc::ensureLoaded() {
    // The store is read only once; after that the totals in memory lead the store until the next
    // flush.
    if (loaded) return;
    const Store s = loadStore();
    down = s.LifetimeDown;
    up = s.LifetimeUp;
    loaded = true;
}

void lifeAcc::account(std::int64_t downTotal, std::int64_t upTotal) {
    std::lock_guard g(mu);
    ensureLoaded();
    // Totals below what was counted mean the engine started again from zero.
    if (downTotal < seenDown || upTotal < seenUp) {
        seenDown = 0;
        seenUp = 0;
    }
    // A total equal to the last one adds nothing and leaves dirty as it is, so an idle link causes
    // no store write.
    if (downTotal - seenDown > 0) {
        down += downTotal - seenDown;
        seenDown = downTotal;
        dirty = true;
    }
    if (upTotal - seenUp > 0) {
        up += upTotal - seenUp;
        seenUp = upTotal;
        dirty = true;
    }
}

void lifeAcc::resetSession() {
    std::lock_guard g(mu);
    seenDown = 0;
    seenUp = 0;
}

lifeAcc::Totals lifeAcc::snapshot() {
    std::lock_guard g(mu);
    ensureLoaded();
    return {down, up};
}

void lifeAcc::flush() {
    Totals copy;
    {
        std::lock_guard g(mu);
        // The totals are copied under the lock and written outside it, so account is not held up
        // by the file write; clearing dirty first lets growth during the write mark it again for
        // the next flush.
        if (!dirty) return;
        copy = {down, up};
        dirty = false;
    }
    setLifetimeTraffic(copy.down, copy.up);
}

// ---- live record ----

void liveTraffic::connectionStarted(std::chrono::system_clock::time_point now) {
    std::lock_guard g(mu);
    since = now;
    lastDown = 0;
    lastUp = 0;
    // Without a previous sample time, the next record only sets the baseline, so bytes from before
    // the connection are not read as a burst of speed.
    lastAt.reset();
    downSpeed = 0;
    upSpeed = 0;
}

void liveTraffic::engineRestarted(std::chrono::system_clock::time_point now) {
    std::lock_guard g(mu);
    since = now;
    // The last speeds stay as they are: the next sample only sets the new baseline, and the one
    // after it replaces them.
    lastAt.reset();
}

void liveTraffic::connectionEnded() {
    std::lock_guard g(mu);
    since.reset();
    downSpeed = 0;
    upSpeed = 0;
}

void liveTraffic::notConnected() {
    std::lock_guard g(mu);
    lastAt.reset();
    downSpeed = 0;
    upSpeed = 0;
}

void liveTraffic::record(std::int64_t downTotal, std::int64_t upTotal, task::TimePoint at, lifeAcc& life) {
    std::lock_guard g(mu);
    if (lastAt) {
        // Example: 3,000,000 more bytes over 1.5 s gives 2,000,000 bytes/s; an interval of zero or
        // less keeps the previous speeds, and a total that went down gives 0.
        const double e = std::chrono::duration<double>(at - *lastAt).count();
        if (e > 0) {
            downSpeed = std::max(0.0, static_cast<double>(downTotal - lastDown) / e);
            upSpeed = std::max(0.0, static_cast<double>(upTotal - lastUp) / e);
        }
    }
    lastDown = downTotal;
    lastUp = upTotal;
    lastAt = at;
    // Session totals are the engine's own counters, so they start again from zero whenever the
    // engine does.
    sessDown = downTotal;
    sessUp = upTotal;
    life.account(downTotal, upTotal);
}

void liveTraffic::setPublicIP(std::string ip) {
    std::lock_guard g(mu);
    publicIP = std::move(ip);
}

void liveTraffic::setForDisplay(const Speeds& s) {
    std::lock_guard g(mu);
    downSpeed = s.downSpeed;
    upSpeed = s.upSpeed;
    sessDown = s.sessDown;
    sessUp = s.sessUp;
}

liveTraffic::Speeds liveTraffic::speeds() {
    std::lock_guard g(mu);
    return {downSpeed, upSpeed, sessDown, sessUp};
}

liveTraffic::Address liveTraffic::address() {
    std::lock_guard g(mu);
    return {publicIP, since};
}

liveTraffic& liveTrafficRecord() {
    static auto* r = new liveTraffic();  // read by tasks until the process ends
    return *r;
}

lifeAcc& lifeTotals() {
    static auto* l = new lifeAcc();
    return *l;
}

// ---- sampling ----

namespace {

struct EngineTotals {
    std::int64_t down = 0;
    std::int64_t up = 0;
};

std::optional<EngineTotals> fetchEngineTotals(http::Client& client) {
    auto reply = client.send(clashRequest("/connections", kControlSampleTimeout));
    // A transport failure, a status other than 200, a body that is not an object or a mistyped
    // counter all give nullopt, so that tick records nothing.
    if (!reply || reply->status != 200) return std::nullopt;
    auto doc = json::parse(reply->body);
    if (!doc || !doc->is_object()) return std::nullopt;
    EngineTotals t;
    json::Reader r(*doc, "connections");
    r.field("downloadTotal", t.down);
    r.field("uploadTotal", t.up);
    if (r.firstError()) return std::nullopt;
    return t;
}

}  // namespace

void readClashTraffic(bool connected, liveTraffic& traffic, lifeAcc& life, task::Timer& timer, http::Client& client) {
    if (!connected) {
        traffic.notConnected();
        return;
    }
    const auto totals = fetchEngineTotals(client);
    if (!totals) return;
    traffic.record(totals->down, totals->up, timer.now(), life);
}

void trafficSampler(std::stop_token stop, task::Timer& timer, const std::function<bool()>& connected,
                    liveTraffic& traffic, lifeAcc& life, http::Client& client) {
    const task::Duration period = kSamplePeriod;
    auto next = timer.now() + period;
    bool tickWaiting = false;
    for (;;) {
        if (!tickWaiting) {
            const auto now = timer.now();
            // sleepFor returns false when stop was requested during the wait.
            if (now < next && !timer.sleepFor(next - now, stop)) return;
            next += period;
        }
        if (stop.stop_requested()) return;
        readClashTraffic(connected(), traffic, life, timer, client);
        // A tick that fell during a slow sample waits; the ones after it are dropped.
        const auto after = timer.now();
        tickWaiting = after >= next;
        // Example: with a 1 s period, next at 10 s and a sample ending at 12.4 s, the waiting tick
        // runs at once without sleeping and next becomes 10 + (2 + 1) × 1 = 13 s.
        if (tickWaiting) next += ((after - next) / period + 1) * period;
    }
}

// The loop ends as soon as stop cuts a wait short, and no final flush is made after that.
void lifeFlusher(std::stop_token stop, task::Timer& timer, lifeAcc& life) {
    while (timer.sleepFor(kLifeFlushPeriod, stop)) life.flush();
}

}  // namespace vpn
