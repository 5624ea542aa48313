// The connection manager: the one process-wide record of whether a tunnel is
// wanted and which engine process runs it, the supervisor that keeps the
// engine running, the status watcher that ends or restarts it on what the
// account service says, and the account cache the page reads.
//
// Its mutex guards every field and is held only for short steps, never
// across a launch, a sleep or a network call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "common/task.h"
#include "launch.h"
#include "platform/http.h"
#include "platform/process.h"
#include "status.h"
#include "supervision.h"

namespace vpn {

// The account's bandwidth (Mbit/s) from the latest status; the speed
// widget's full scale. 0 until a status sends one.
extern std::atomic<std::int64_t> accountBandwidth;

// What the manager is given; tests replace the timer, the HTTP client, the
// orphan clean-up or the whole launch.
struct ManagerDeps {
    task::Timer* timer = &task::realTimer();
    http::Client* http = &http::systemClient();
    // Ends leftover engines and returns how many; empty: those of the install folder.
    std::function<int()> endOrphans;
    // Starts one engine; empty: the real launch.
    std::function<Result<Launched>()> launch;
};

using supervision::DisconnectNotice;

struct StatusSnapshot {
    std::string plan;
    std::string expiry;
    bool expired = false;
    std::int64_t hourlyMB = 0;
    std::int64_t hourUsedMB = 0;
    bool overHourly = false;
    bool have = false;
    std::string hourReset;
    std::int64_t usedBytes = 0;
    std::int64_t quotaBytes = 0;
    std::int64_t hourResetSec = 0;
};

struct DeviceSnapshot {
    bool deviceLimit = false;
    std::optional<std::vector<deviceInfo>> devices;  // none: no status cached, or it had no list
    std::int64_t deviceMax = 0;
};

struct OtaPushSnapshot {
    std::string version;
    std::string pin;
    std::string floor;
};

class manager {
public:
    manager();
    explicit manager(ManagerDeps deps);
    // Disconnects and waits for the supervisor and the watcher to end.
    ~manager();
    manager(const manager&) = delete;
    manager& operator=(const manager&) = delete;

    // Starts wanting a connection; fails only without an imported node.
    Status connect();
    // Stops wanting it and ends the engine without waiting for it.
    void disconnect();
    // Ends a wanted connection's engine; the supervisor starts a new one.
    void reconnectNow();

    bool connected();
    bool reconnecting();
    // Whether the supervisor and the watcher are alive.
    bool supervising();
    bool watching();

    // One-shot: the supervisor gave up since the last call.
    bool takeDropped();
    std::string takeNotice();

    void setDisconnectNotice(const std::string& msg, bool reconnectable, bool upgradeable);
    DisconnectNotice disconnectNotice();
    // Empties the message; the two marks keep their values.
    void clearDisconnectNotice();

    // The account cache.
    void cacheStatus(const clientStatus& st);
    void cacheNotices(std::vector<clientNotice> notices);
    StatusSnapshot statusSnapshot();
    bool freeAllSnapshot();
    DeviceSnapshot deviceSnapshot();
    OtaPushSnapshot otaPushSnapshot();
    // None until a notice list was cached.
    std::optional<std::vector<clientNotice>> noticesSnapshot();

private:
    void supervise();
    Result<Launched> launch();
    bool runEngine(Launched engine, int& attempts);
    void backoff(int attempts);
    bool giveUp(int attempts);
    void statusWatch();
    bool waitForNextFetch();
    void actOnStatus(const clientStatus& st);
    bool wanted();
    void startTasks(bool supervisor, bool watcher);

    ManagerDeps deps_;
    std::stop_source shutdown_;
    std::mutex threadsMu_;  // the two thread objects, never taken under mu
    std::thread supervisorThread_;
    std::thread watcherThread_;

    std::mutex mu;
    std::shared_ptr<platform::Process> cmd;
    bool want = false;
    bool running = false;
    bool watchingFlag = false;
    bool dropped = false;
    std::string notice;
    std::string dcMsg;
    bool dcReconnectable = false;
    bool dcUpgradeable = false;
    std::string serverBoot;

    // Account cache.
    std::string stPlan;
    std::string stExpiry;
    bool stExpired = false;
    std::int64_t stHourlyMB = 0;
    std::int64_t stHourUsedMB = 0;
    bool stOverHourly = false;
    bool stHave = false;
    std::string stHourReset;
    std::int64_t stHourResetSec = 0;
    std::int64_t stUsedBytes = 0;
    std::int64_t stQuotaBytes = 0;
    bool stFreeAll = false;
    std::string stOtaVersion;
    std::string stOtaPin;
    std::string stOtaFloor;
    std::optional<std::vector<clientNotice>> stNotices;
    bool stDeviceLimit = false;
    std::optional<std::vector<deviceInfo>> stDevices;
    std::int64_t stDeviceMax = 0;
};

// The process's manager, created on first use and never destroyed.
manager& connectionManager();

}  // namespace vpn
