// The connection manager end to end: the real launch with the stand-in
// engine, the status watcher against the stand-in service, and a timer whose
// back-off waits pass at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <filesystem>
#include <regex>
#include <sstream>

#include "buildinfo.h"
#include "clashapi.h"
#include "connectops.h"
#include "enginejob.h"
#include "fakes/service/fake_service.h"
#include "paths.h"
#include "singbox.h"
#include "store.h"
#include "support/childguard.h"
#include "support/env.h"
#include "support/eventually.h"
#include "support/faketimer.h"
#include "support/profiles.h"
#include "support/scratch.h"
#include "traffic.h"

using namespace vpn;
using test::checkableProfile;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::eventually;

namespace {

// Engine starts ("run") recorded by the stand-in: their process IDs in order.
// An engine ended at once after its start may be missing; count launches
// with LaunchLog instead where restarts matter.
std::vector<std::int64_t> engineRuns(const std::string& recordFile) {
    // Each record line is "<pid> <command>"; only lines whose command is "run" count.
    std::vector<std::int64_t> pids;
    std::istringstream in(test::readFile(recordFile));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::int64_t pid = 0;
        std::string command;
        // A line that does not parse leaves `command` empty and is skipped.
        words >> pid >> command;
        if (command == "run") pids.push_back(pid);
    }
    return pids;
}

// A process that can no longer be opened counts as gone; otherwise it gets up to five seconds to
// exit.
bool processGone(std::int64_t pid) {
    auto p = platform::OtherProcess::open(pid);
    return !p || p->waitGone(5s);
}

// The real launch, with the time of each call on the supervisor's clock.
class LaunchLog {
public:
    // Times come from the fake timer, so gaps show the back-off the supervisor asked for rather
    // than wall time.
    explicit LaunchLog(test::FakeTimer& timer) : timer_(timer) {}
    Result<Launched> operator()(const std::function<int()>& endOrphans) {
        {
            std::lock_guard g(mu_);
            times_.push_back(timer_.now());
            // The last launching thread is kept so sleep hooks can tell the supervisor's sleeps
            // from those of the watcher.
            thread_ = std::this_thread::get_id();
        }
        return launchEngine(endOrphans);
    }
    std::size_t count() {
        std::lock_guard g(mu_);
        return times_.size();
    }
    bool onSupervisor() {
        std::lock_guard g(mu_);
        return thread_ == std::this_thread::get_id();
    }
    // Seconds between consecutive launches: launches at 0 and 1.5 give {1.5}.
    std::vector<double> gaps() {
        std::lock_guard g(mu_);
        std::vector<double> out;
        for (std::size_t i = 1; i < times_.size(); ++i) {
            out.push_back(std::chrono::duration<double>(times_[i] - times_[i - 1]).count());
        }
        return out;
    }

private:
    test::FakeTimer& timer_;
    std::mutex mu_;
    std::vector<task::TimePoint> times_;
    std::thread::id thread_;
};

class ManagerEndToEnd : public ::testing::Test {
protected:
    // Each test names its own loopback address so services never collide.
    void startService(const std::string& address) {
        // The status reply is set before start so the first fetch already finds an enabled
        // account.
        service_.reply("GET", "/client/status", test::ScriptedReply(200, R"({"enabled":true})"));
        service_.start(address);
        serverEnv_.emplace("TUNLET_SERVER", address);
        Profile p = checkableProfile();
        p.Bandwidth = 100;
        // UpdatePort is the fake service's port, so status fetches for this login reach this
        // service.
        p.UpdatePort = service_.port();
        ASSERT_TRUE(saveLogin(address, "alice", "pw", p));
        // Every test runs with high speed turned off.
        ASSERT_TRUE(setHighSpeed(false));  // no UDP probe of outside servers
    }
    void TearDown() override {
        // The hook is cleared first because hooks capture this fixture and call into mgr_.
        timer_.onSleep(nullptr);
        mgr_.reset();  // ends the tasks and the engine before the service goes
        service_.stop();
        // Global state is put back so the next test starts with the default control address and
        // empty process caches.
        setClashAddr(kDefaultClashAddr);
        resetProcessCaches();
    }

    manager& makeManager(
        std::function<int()> endOrphans = [] { return 0; },
        std::chrono::milliseconds endGrace = std::chrono::seconds(5)) {
        ManagerDeps d;
        d.timer = &timer_;
        d.endGrace = endGrace;
        d.endOrphans = endOrphans;
        // Every launch is recorded by launches_ and gets the same endOrphans the manager holds.
        d.launch = [this, endOrphans] { return launches_(endOrphans); };
        mgr_ = std::make_unique<manager>(d);
        return *mgr_;
    }
    Session session() {
        return Session{*mgr_, traffic_, life_, [] {}};
    }
    std::size_t statusRequests() {
        std::size_t n = 0;
        // Each request for the status path adds one.
        for (const auto& r : service_.requests()) n += r.path == "/client/status";
        return n;
    }
    // Waits until the watcher fetched `more` further statuses.
    bool moreStatusFetches(std::size_t more) {
        // The count is taken now, so only fetches made after this call are counted.
        const std::size_t from = statusRequests();
        return eventually([&] { return statusRequests() >= from + more; });
    }

    test::ScratchDataDir scratch_;
    // Relies on scratch_ being declared and built first.
    std::string record_ = scratch_.root() + "/engine-record";
    // Both variables are set on construction, so every engine this fixture launches is
    // FAKE_SINGBOX_BIN and writes to record_.
    test::ScopedEnv engineEnv_{"TUNLET_SINGBOX", FAKE_SINGBOX_BIN};
    test::ScopedEnv recordEnv_{"FAKE_SINGBOX_RECORD", record_};
    test::FakeService service_;
    // Declared after service_ because its value comes from service_.caPemPath().
    test::ScopedEnv trustEnv_{build::kExtraCAEnv, service_.caPemPath()};
    std::optional<test::ScopedEnv> serverEnv_;
    test::FakeTimer timer_;
    LaunchLog launches_{timer_};
    liveTraffic traffic_;
    lifeAcc life_;
    // Declared after the objects the manager is given, so it is destroyed before them.
    std::unique_ptr<manager> mgr_;
    // For hooks that run on the manager's threads.
    std::atomic<int> backoffTicks_{0};
    std::atomic<bool> disconnected_{false};
    std::atomic<std::int64_t> sleptAfterMs_{0};
};

}  // namespace

TEST_F(ManagerEndToEnd, ConnectsAndRestartsAnEngineKilledFromOutside) {
    startService("127.0.0.61");
    auto& mgr = makeManager();
    ASSERT_TRUE(beginConnect(session()));
    // Connected must also leave a start time on the traffic address.
    ASSERT_TRUE(eventually([&] { return mgr.connected(); }));
    EXPECT_TRUE(traffic_.address().since.has_value());

    // The launch line heads client.log and names the substituted control port.
    const std::string log = test::readFile(clientLogPath());
    // The capture group takes the control port from the launch line.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        log, m, std::regex(R"(^\[\d\d:\d\d:\d\d\] launch: node="东京" clash=127\.0\.0\.1:(\d+) killedOrphans=0\n)")))
        << log;
    const std::string port = m[1];
    // The port must not be the default 9190, and the run config must use only the chosen one.
    EXPECT_NE(port, "9190");
    EXPECT_EQ(clashAddr(), "127.0.0.1:" + port);
    const std::string config = test::readFile(runConfigPath());
    EXPECT_NE(config.find("\"127.0.0.1:" + port + "\""), std::string::npos);
    EXPECT_EQ(config.find("127.0.0.1:9190"), std::string::npos);

    // The engine's counters are read through its control interface with its secret.
    ASSERT_TRUE(eventually([&] {
        // Polled because the counters show a positive download speed only after the engine has
        // carried traffic.
        readClashTraffic(true, traffic_, life_, timer_);
        return traffic_.speeds().sessDown > 0;
    }));

    ASSERT_TRUE(eventually([&] { return engineRuns(record_).size() == 1; }));
    const auto runs = engineRuns(record_);
    auto engine = platform::OtherProcess::open(runs[0]);
    ASSERT_TRUE(engine.has_value());
    // An outside kill must bring one relaunch after the first back-off of 1.5 seconds.
    engine->terminate();
    ASSERT_TRUE(eventually([&] { return engineRuns(record_).size() == 2 && mgr.connected(); }));
    EXPECT_EQ(launches_.gaps(), std::vector<double>{1.5});

    beginDisconnect(session());
    // Disconnect is checked right away, with no waiting: not connected, not reconnecting, and no
    // start time.
    EXPECT_FALSE(mgr.connected() || mgr.reconnecting());
    EXPECT_FALSE(traffic_.address().since.has_value());
    EXPECT_TRUE(processGone(engineRuns(record_)[1]));
    // The supervisor and the watcher end on their own, so this part is awaited.
    ASSERT_TRUE(eventually([&] { return !mgr.supervising() && !mgr.watching(); }));
}

TEST_F(ManagerEndToEnd, AnEngineThatIgnoresTerminationIsKilledAfterTheGrace) {
    test::ScopedEnv ignoreTerm("FAKE_SINGBOX_IGNORE_TERM", "1");
    startService("127.0.0.68");
    // A grace of 300 ms keeps the wait before the forced kill short.
    auto& mgr = makeManager([] { return 0; }, 300ms);
    ASSERT_TRUE(mgr.connect());
    ASSERT_TRUE(eventually([&] { return mgr.connected() && engineRuns(record_).size() == 1; }));
    mgr.disconnect();
    // The supervisor ends only after the engine, which ignores the termination request, has been
    // killed.
    ASSERT_TRUE(eventually([&] { return !mgr.supervising(); })) << "the supervisor still waits for the engine";
    EXPECT_TRUE(processGone(engineRuns(record_)[0]));
    // A new connect is served at once by a new supervisor.
    ASSERT_TRUE(mgr.connect());
    ASSERT_TRUE(eventually([&] { return mgr.connected(); }));
}

TEST_F(ManagerEndToEnd, AnEngineThatAlwaysExitsIsTriedEightTimes) {
    test::ScopedEnv exitNow("FAKE_SINGBOX_EXIT_NOW", "1");
    startService("127.0.0.62");
    auto& mgr = makeManager();
    ASSERT_TRUE(mgr.connect());
    ASSERT_TRUE(eventually([&] { return !mgr.supervising(); }));
    // Eight launches leave seven waits: 1.5 seconds, then 2 through 7.
    EXPECT_EQ(engineRuns(record_).size(), 8u);
    EXPECT_EQ(launches_.gaps(), (std::vector<double>{1.5, 2, 3, 4, 5, 6, 7}));
    EXPECT_FALSE(mgr.connected() || mgr.reconnecting());
    const auto notice = mgr.disconnectNotice();
    EXPECT_EQ(notice.msg, "连接已断开：多次自动重连失败，服务器可能已关闭或网络异常。请稍后点击「重新连接」重试。");
    EXPECT_TRUE(notice.reconnectable);
    EXPECT_FALSE(notice.upgradeable);
    // The dropped flag is read once: the first take returns true, the second false.
    EXPECT_TRUE(mgr.takeDropped());
    EXPECT_FALSE(mgr.takeDropped());
    // client.log keeps the last run's output after its launch line.
    EXPECT_NE(test::readFile(clientLogPath()).find("stand-in told to fail at start"), std::string::npos);
}

TEST_F(ManagerEndToEnd, DisconnectDuringABackoffEndsTheSupervisorAtTheNextTick) {
    test::ScopedEnv exitNow("FAKE_SINGBOX_EXIT_NOW", "1");
    startService("127.0.0.63");
    auto& mgr = makeManager();
    // Only sleeps on the launching thread count. The first back-off is slept in steps, and the
    // third step disconnects. The launch count stays at one, and any sleep after that may add up
    // to at most 200 ms.
    timer_.onSleep([this](task::Duration d) {
        if (!launches_.onSupervisor()) return;
        if (disconnected_) {
            sleptAfterMs_ += std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
        } else if (++backoffTicks_ == 3) {
            mgr_->disconnect();
            disconnected_ = true;
        }
    });
    ASSERT_TRUE(mgr.connect());
    ASSERT_TRUE(eventually([&] { return disconnected_ && !mgr.supervising(); }));
    EXPECT_EQ(launches_.count(), 1u);
    EXPECT_LE(sleptAfterMs_, 200);
    EXPECT_FALSE(mgr.connected() || mgr.reconnecting());
    EXPECT_FALSE(mgr.takeDropped()) << "a user's disconnect is not a give-up";
}

TEST_F(ManagerEndToEnd, ANewServiceBootRestartsOnceAndTheFirstNever) {
    startService("127.0.0.64");
    // The first boot ID seen is only remembered; three more fetches with it must not relaunch.
    service_.reply("GET", "/client/status", test::ScriptedReply(200, R"({"enabled":true,"bootID":"boot-A"})"));
    auto& mgr = makeManager();
    ASSERT_TRUE(mgr.connect());
    ASSERT_TRUE(eventually([&] { return mgr.connected(); }));
    ASSERT_TRUE(moreStatusFetches(3));
    EXPECT_EQ(launches_.count(), 1u);

    // A changed boot ID relaunches exactly once, and later fetches with boot-B add no launch.
    service_.reply("GET", "/client/status", test::ScriptedReply(200, R"({"enabled":true,"bootID":"boot-B"})"));
    ASSERT_TRUE(eventually([&] { return launches_.count() == 2 && mgr.connected(); }));
    ASSERT_TRUE(moreStatusFetches(3));
    EXPECT_EQ(launches_.count(), 2u);
    EXPECT_TRUE(mgr.connected());
}

TEST_F(ManagerEndToEnd, OverTheHourlyAllowanceEndsTheConnection) {
    startService("127.0.0.65");
    // The notice is built from plan and hourlyMB, and hourResetSec 120 becomes "2 minutes".
    service_.reply("GET", "/client/status",
                   test::ScriptedReply(200, R"({"enabled":true,"overHourly":true,"hourlyMB":100,
                                               "hourResetSec":120,"plan":"Pro"})"));
    auto& mgr = makeManager();
    ASSERT_TRUE(mgr.connect());
    ASSERT_TRUE(eventually([&] { return !mgr.supervising() && !mgr.watching(); }));
    EXPECT_FALSE(mgr.connected() || mgr.reconnecting());
    EXPECT_EQ(
        mgr.disconnectNotice(),
        (DisconnectNotice{"本小时流量已用尽（Pro · 每小时 100 MB）。约 2 分钟后自动恢复，或升级会员提升额度与速度。",
                          true, true}));
    EXPECT_TRUE(mgr.statusSnapshot().overHourly);
    // Ending on the allowance does not set the dropped flag.
    EXPECT_FALSE(mgr.takeDropped());
    for (auto pid : engineRuns(record_)) EXPECT_TRUE(processGone(pid));
}

TEST_F(ManagerEndToEnd, ANewBandwidthIsStoredOnceAndRestartsOnce) {
    startService("127.0.0.66");
    auto& mgr = makeManager();
    ASSERT_TRUE(mgr.connect());
    ASSERT_TRUE(eventually([&] { return mgr.connected(); }));
    // 200 differs from the stored 100, so the watcher stores it once and relaunches once.
    service_.reply("GET", "/client/status", test::ScriptedReply(200, R"({"enabled":true,"bandwidth":200})"));
    ASSERT_TRUE(eventually([&] { return launches_.count() == 2 && mgr.connected(); }));
    ASSERT_TRUE(moreStatusFetches(3));
    EXPECT_EQ(launches_.count(), 2u);
    EXPECT_EQ(accountBandwidth.load(), 200);
    auto entry = selectedLoginNode();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->profile.Bandwidth, 200);
    // The restarted engine runs with the new QUIC rates.
    EXPECT_NE(test::readFile(runConfigPath()).find("\"up_mbps\": 200"), std::string::npos);
}

TEST_F(ManagerEndToEnd, LeftoverEnginesFromTheInstallFolderAreEndedFirst) {
    startService("127.0.0.67");
    // The root is made canonical so the install folder path matches the path of the running
    // executables.
    const fs::path root = fs::canonical(scratch_.root());
    const auto place = [&](const fs::path& folder) {
        fs::create_directories(folder);
        fs::copy_file(FAKE_SINGBOX_BIN, folder / "sing-box", fs::copy_options::overwrite_existing);
        return (folder / "sing-box").string();
    };
    const std::string installed = place(root / "install");
    const std::string elsewhere = place(root / "elsewhere");
    test::writeFile((root / "empty.json").string(), "{}");
    std::vector<std::unique_ptr<platform::Process>> leftovers;
    test::ChildGuard guard;
    // Two leftovers run from the install folder and one from elsewhere; only the first two are in
    // the folder endOrphans is given.
    for (const auto& exe : {installed, installed, elsewhere}) {
        platform::Command c;
        c.args = {exe, "run", "-c", (root / "empty.json").string()};
        auto p = platform::start(c);
        ASSERT_TRUE(p) << p.error().text;
        guard.add(p->get());
        leftovers.push_back(std::move(*p));
    }

    const std::string installFolder = (root / "install").string();
    auto& mgr = makeManager([installFolder] { return killOrphanSingboxIn(installFolder); });
    ASSERT_TRUE(mgr.connect());
    ASSERT_TRUE(eventually([&] { return mgr.connected(); }));
    // The launch line records the count that endOrphans returned.
    EXPECT_NE(test::readFile(clientLogPath()).find("killedOrphans=2\n"), std::string::npos);
    EXPECT_TRUE(leftovers[0]->waitFor(5s).has_value());
    EXPECT_TRUE(leftovers[1]->waitFor(5s).has_value());
    // waitFor(0ms) with no value means this process is still running.
    EXPECT_FALSE(leftovers[2]->waitFor(0ms).has_value()) << "the engine from elsewhere was ended";
}

// Runs the client as a separate process that creates the marker file once it is connected. It then
// kills the client outright and checks that the engine goes away too.
TEST(ManagerProcess, NoEngineOutlivesAKilledClient) {
    test::ScratchDataDir scratch;
    const std::string record = scratch.root() + "/engine-record";
    const std::string marker = scratch.root() + "/connected";
    test::ScopedEnv engineEnv("TUNLET_SINGBOX", FAKE_SINGBOX_BIN);
    test::ScopedEnv recordEnv("FAKE_SINGBOX_RECORD", record);
    ASSERT_TRUE(saveProfile(checkableProfile()));
    ASSERT_TRUE(setHighSpeed(false));

    platform::Command c;
    c.args = {CONNECTED_CLIENT_BIN, marker};
    c.output = platform::Output::console;
    auto client = platform::start(c);
    ASSERT_TRUE(client) << client.error().text;
    test::ChildGuard guard(client->get());
    ASSERT_TRUE(eventually([&] { return fs::exists(marker); })) << "the client did not connect";
    ASSERT_TRUE(eventually([&] { return engineRuns(record).size() == 1; }));
    const auto runs = engineRuns(record);
    auto engine = platform::OtherProcess::open(runs[0]);
    ASSERT_TRUE(engine.has_value());

    (*client)->kill();
    (*client)->wait();
    const bool gone = engine->waitGone(5s);
    // The engine is ended here so a failing run leaves no process behind.
    if (!gone) engine->terminate();
    EXPECT_TRUE(gone) << "the engine outlived its client";
    resetProcessCaches();
}
