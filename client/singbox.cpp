/*
 * Runs the engine process for as long as a connection is wanted. connect sets want and starts two
 * threads: a supervisor that launches, waits on and relaunches the engine with backoff, and a
 * watcher that polls the account service's status. mu guards the flags, the running process and
 * the notices; threadsMu_ guards starting and joining the threads. disconnect clears want and ends
 * the process, and each thread clears its own running or watching flag when it sees want false.
 * The watcher can restart the engine, drop the connection with a notice, or update the bandwidth.
 */
#include "singbox.h"

#include <algorithm>

#include "accountcalls.h"
#include "enginejob.h"
#include "service.h"
#include "store.h"

namespace vpn {

// The last positive bandwidth the status watcher received; 0 until then.
std::atomic<std::int64_t> accountBandwidth{0};

namespace {

constexpr const char* kNoProfile = "尚未导入节点,请先登录或导入链接";

}  // namespace

manager::manager() : manager(ManagerDeps{}) {}

manager::manager(ManagerDeps deps) : deps_(std::move(deps)) {
    // Defaults fill only missing hooks. The default launch captures the endOrphans hook, so an
    // injected endOrphans is used by the default launch too.
    if (!deps_.endOrphans) deps_.endOrphans = [] { return killOrphanSingbox(); };
    if (!deps_.launch) deps_.launch = [end = deps_.endOrphans] { return launchEngine(end); };
}

manager::~manager() {
    // Stopping first makes any sleep in backoff or waitForNextFetch return early. disconnect then
    // clears want and ends the engine, so both loops end before the joins.
    shutdown_.request_stop();
    disconnect();
    std::lock_guard g(threadsMu_);
    if (supervisorThread_.joinable()) supervisorThread_.join();
    if (watcherThread_.joinable()) watcherThread_.join();
}

// ---- requests ----

Status manager::connect() {
    // A check without holding mu: an already wanted connection returns success. It is repeated
    // under mu because another connect may run in between.
    if (wanted()) return {};
    // The profile is loaded outside mu; without one, connect fails and no state changes.
    if (!loadProfile()) return Error(kNoProfile);
    bool startSupervisor = false;
    bool startWatcher = false;
    {
        std::lock_guard g(mu);
        if (want) return {};
        want = true;
        dropped = false;
        notice.clear();
        dcMsg.clear();
        dcUpgradeable = false;
        // running and watchingFlag are set under mu before any thread exists, so a second connect
        // cannot start a duplicate; each thread clears its own flag when it ends.
        startSupervisor = !running;
        startWatcher = !watchingFlag;
        running = true;
        watchingFlag = true;
    }
    startTasks(startSupervisor, startWatcher);
    return {};
}

void manager::startTasks(bool supervisor, bool watcher) {
    std::lock_guard g(threadsMu_);
    // A task found ended under the mutex has at most its return left to run.
    if (supervisor) {
        if (supervisorThread_.joinable()) supervisorThread_.join();
        supervisorThread_ = std::thread([this] { supervise(); });
    }
    if (watcher) {
        if (watcherThread_.joinable()) watcherThread_.join();
        watcherThread_ = std::thread([this] { statusWatch(); });
    }
}

void manager::disconnect() {
    std::lock_guard g(mu);
    want = false;
    // Terminating the process makes the supervisor's wait return; runEngine then sees want false
    // and the supervisor ends.
    if (cmd) {
        cmd->terminate();
        cmd.reset();
    }
}

void manager::reconnectNow() {
    std::lock_guard g(mu);
    // Ends the running engine but keeps want, so the supervisor treats it as a finished run and
    // launches again after backoff.
    if (want && cmd) cmd->terminate();
}

bool manager::wanted() {
    std::lock_guard g(mu);
    return want;
}

bool manager::connected() {
    std::lock_guard g(mu);
    // connected and reconnecting split a wanted connection by whether an engine process is held;
    // between launches cmd is null.
    return want && cmd != nullptr;
}

bool manager::reconnecting() {
    std::lock_guard g(mu);
    return want && cmd == nullptr;
}

bool manager::supervising() {
    std::lock_guard g(mu);
    return running;
}

bool manager::watching() {
    std::lock_guard g(mu);
    return watchingFlag;
}

bool manager::takeDropped() {
    std::lock_guard g(mu);
    // Read-and-clear: only the first caller after a give-up sees true.
    return std::exchange(dropped, false);
}

std::string manager::takeNotice() {
    std::lock_guard g(mu);
    return std::exchange(notice, std::string());
}

void manager::setDisconnectNotice(const std::string& msg, bool reconnectable, bool upgradeable) {
    std::lock_guard g(mu);
    dcMsg = msg;
    dcReconnectable = reconnectable;
    dcUpgradeable = upgradeable;
}

DisconnectNotice manager::disconnectNotice() {
    std::lock_guard g(mu);
    return {dcMsg, dcReconnectable, dcUpgradeable};
}

void manager::clearDisconnectNotice() {
    std::lock_guard g(mu);
    // Only the message is cleared; the two flags keep their last values until set again.
    dcMsg.clear();
}

// ---- supervisor ----

void manager::supervise() {
    int attempts = 0;
    for (;;) {
        {
            std::lock_guard g(mu);
            if (!want) {
                running = false;
                return;
            }
        }
        // A failed launch counts as an attempt and reaches the same give-up check and backoff as a
        // finished run.
        auto engine = launch();
        if (engine) {
            // false means want was cleared, and runEngine has already set running to false.
            if (!runEngine(std::move(*engine), attempts)) return;
        } else {
            ++attempts;  // silent: only the count shows it
        }
        if (giveUp(attempts)) return;
        backoff(attempts);
    }
}

Result<Launched> manager::launch() { return deps_.launch(); }

// Runs one started engine to its end; false when the connection is no
// longer wanted (the supervisor then ends).
bool manager::runEngine(Launched engine, int& attempts) {
    {
        std::lock_guard g(mu);
        // A disconnect that came while the engine was starting must not
        // leave it running unowned.
        if (!want)
            engine.process->terminate();
        else
            cmd = engine.process;
    }
    // attemptsAfterRun is given the time from taking ownership to exit, so a run's length decides
    // the new attempt count.
    const auto started = deps_.timer->now();
    engine.process->wait();
    if (engine.log) engine.log->close();
    {
        std::lock_guard g(mu);
        // Reset only if cmd is still this process, since disconnect may already have cleared it.
        if (cmd == engine.process) cmd.reset();
        if (!want) {
            running = false;
            return false;
        }
    }
    attempts = supervision::attemptsAfterRun(attempts, deps_.timer->now() - started);
    return true;
}

void manager::backoff(int attempts) {
    const auto deadline = deps_.timer->now() + supervision::backoffWait(attempts);
    for (;;) {
        const auto now = deps_.timer->now();
        if (now >= deadline) return;
        // Sleeps in steps of at most kWantPoll, so a disconnect or shutdown cuts the wait short.
        const task::Duration step = std::min<task::Duration>(supervision::kWantPoll, deadline - now);
        if (!deps_.timer->sleepFor(step, shutdown_.get_token())) return;
        if (!wanted()) return;
    }
}

bool manager::giveUp(int attempts) {
    if (!supervision::shouldGiveUp(attempts)) return false;
    std::lock_guard g(mu);
    want = false;
    running = false;
    dropped = true;
    // A notice already set, for example by a status drop, is kept instead of the give-up message.
    if (dcMsg.empty()) {
        dcMsg = supervision::kGaveUpMessage;
        dcReconnectable = true;
        dcUpgradeable = false;
    }
    return true;
}

// ---- status watcher ----

void manager::statusWatch() {
    while (waitForNextFetch()) {
        auto st = fetchClientStatus(service::kStatusTimeout, *deps_.http);
        if (!st) continue;  // the service being unreachable never drops a connection
        cacheStatus(*st);
        actOnStatus(*st);
    }
}

// Sleeps until the next fetch, looking at `want` at every tick; false (and
// the watcher marked ended) once the connection is no longer wanted.
bool manager::waitForNextFetch() {
    for (int i = 0; i < supervision::kWatchTicks; ++i) {
        (void)deps_.timer->sleepFor(supervision::kWantPoll, shutdown_.get_token());
        std::lock_guard g(mu);
        if (!want) {
            watchingFlag = false;
            return false;
        }
    }
    return true;
}

void manager::actOnStatus(const clientStatus& st) {
    std::string previousBoot;
    {
        std::lock_guard g(mu);
        previousBoot = serverBoot;
        // An empty BootID keeps the previous one, so the next comparison still uses the last known
        // boot ID.
        if (!st.BootID.empty()) serverBoot = st.BootID;
    }
    const auto decision = supervision::decideOnStatus(st, previousBoot);
    using Kind = supervision::WatchDecision::Kind;
    switch (decision.kind) {
        case Kind::restart:
            reconnectNow();
            return;
        case Kind::drop:
            setDisconnectNotice(decision.notice.msg, decision.notice.reconnectable, decision.notice.upgradeable);
            disconnect();
            return;
        case Kind::keep:
            if (decision.bandwidth <= 0) return;
            // Stored for every positive bandwidth; the engine restarts only when
            // updateSelectedBandwidth returns true.
            accountBandwidth = decision.bandwidth;
            // The engine's QUIC rates come from the entry's bandwidth.
            if (updateSelectedBandwidth(decision.bandwidth)) reconnectNow();
            return;
    }
}

manager& connectionManager() {
    // Never deleted, so no destructor runs at process exit to stop or join its threads.
    static manager* m = new manager();  // lives until the process ends
    return *m;
}

}  // namespace vpn
