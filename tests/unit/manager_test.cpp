// The connection manager's supervisor with the launch replaced: back-off
// waits on a fake timer, giving up, long runs, and a disconnect that comes
// while an engine is starting.
#include <gtest/gtest.h>

#include <condition_variable>

#include "pollers.h"
#include "singbox.h"
#include "store.h"
#include "support/eventually.h"
#include "support/faketimer.h"
#include "support/scratch.h"
#include "support/scripted_http.h"
#include "support/sleeper_engine.h"

using namespace vpn;
using namespace std::chrono_literals;

namespace {

// The launch as the supervisor sees it: each call is answered by `script`
// with its index, and its time on the supervisor's clock is kept.
class Launches {
public:
    Launches(test::FakeTimer& timer, std::function<Result<Launched>(int)> script)
        : timer_(timer), script_(std::move(script)) {}

    Result<Launched> operator()() {
        int index = 0;
        {
            std::lock_guard g(mu_);
            times_.push_back(timer_.now());
            index = static_cast<int>(times_.size()) - 1;
            cv_.notify_all();
        }
        return script_(index);
    }

    void waitFor(std::size_t n) {
        std::unique_lock lk(mu_);
        ASSERT_TRUE(cv_.wait_for(lk, 20s, [&] { return times_.size() >= n; })) << "only " << times_.size();
    }
    std::size_t count() {
        std::lock_guard g(mu_);
        return times_.size();
    }
    // Seconds between consecutive launches.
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
    std::function<Result<Launched>(int)> script_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<task::TimePoint> times_;
};

using test::eventually;

class Manager : public ::testing::Test {
protected:
    void SetUp() override {
        Profile p;
        p.Name = "node";
        p.Server = "node.example";
        ASSERT_TRUE(saveProfile(p));
    }
    void TearDown() override { resetProcessCaches(); }

    ManagerDeps deps(Launches& launches) {
        ManagerDeps d;
        d.timer = &timer_;
        d.http = &offline_;
        d.launch = std::ref(launches);
        return d;
    }

    test::ScratchDataDir scratch_;
    test::FakeTimer timer_;
    test::ScriptedHttpClient offline_{
        [](const http::Request&) -> Result<http::Reply> { return Error("offline", ErrorKind::transport); }};
};

}  // namespace

TEST(ManagerNoProfile, ConnectFailsAndStaysIdle) {
    test::ScratchDataDir scratch;
    manager mgr;
    auto st = mgr.connect();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, "尚未导入节点,请先登录或导入链接");
    EXPECT_FALSE(mgr.connected() || mgr.reconnecting() || mgr.supervising() || mgr.watching());
}

TEST_F(Manager, FailedLaunchesBackOffThenGiveUpOnce) {
    Launches launches(timer_, [](int) -> Result<Launched> { return Error("check failed"); });
    manager mgr(deps(launches));
    ASSERT_TRUE(mgr.connect());
    ASSERT_TRUE(mgr.connect()) << "a second connect changes nothing";
    ASSERT_TRUE(eventually([&] { return !mgr.supervising(); }));
    EXPECT_EQ(launches.count(), 8u);
    EXPECT_EQ(launches.gaps(), (std::vector<double>{1.5, 2, 3, 4, 5, 6, 7}));
    EXPECT_FALSE(mgr.connected() || mgr.reconnecting());
    const auto n = mgr.disconnectNotice();
    EXPECT_EQ(n.msg, "连接已断开：多次自动重连失败，服务器可能已关闭或网络异常。请稍后点击「重新连接」重试。");
    EXPECT_TRUE(n.reconnectable);
    EXPECT_FALSE(n.upgradeable);
    EXPECT_TRUE(mgr.takeDropped());
    EXPECT_FALSE(mgr.takeDropped());
    EXPECT_EQ(mgr.takeNotice(), "");
}

TEST_F(Manager, GivingUpKeepsAnEarlierMessage) {
    Launches launches(timer_, [](int) -> Result<Launched> { return Error("check failed"); });
    manager mgr(deps(launches));
    ASSERT_TRUE(mgr.connect());
    mgr.setDisconnectNotice("earlier", false, true);
    ASSERT_TRUE(eventually([&] { return !mgr.supervising(); }));
    EXPECT_EQ(mgr.disconnectNotice(), (DisconnectNotice{"earlier", false, true}));
    mgr.clearDisconnectNotice();
    EXPECT_EQ(mgr.disconnectNotice(), (DisconnectNotice{"", false, true}));
    // Reconnecting clears the message and the upgrade mark.
    mgr.setDisconnectNotice("again", true, true);
    ASSERT_TRUE(mgr.connect());
    EXPECT_EQ(mgr.disconnectNotice(), (DisconnectNotice{"", true, false}));
    mgr.disconnect();
}

TEST_F(Manager, ALongRunStartsTheCountAgain) {
    std::shared_ptr<platform::Process> engine;
    Launches launches(timer_, [&](int i) -> Result<Launched> {
        if (i != 3) return Error("check failed");
        auto l = test::sleeperEngine();
        if (l) engine = l->process;
        return l;
    });
    manager mgr(deps(launches));
    ASSERT_TRUE(mgr.connect());
    ASSERT_TRUE(eventually([&] { return mgr.connected(); }));
    timer_.advance(41s);
    engine->kill();
    launches.waitFor(6);
    mgr.disconnect();
    ASSERT_TRUE(eventually([&] { return !mgr.supervising(); }));
    const auto gaps = launches.gaps();
    ASSERT_GE(gaps.size(), 5u);
    EXPECT_EQ(gaps[0], 1.5);
    EXPECT_EQ(gaps[1], 2);
    EXPECT_EQ(gaps[2], 3);
    EXPECT_EQ(gaps[3], 41 + 1.5) << "after 41 s of running the wait is the shortest again";
    EXPECT_EQ(gaps[4], 1.5) << "and the count starts again from 1";
}

TEST_F(Manager, DisconnectWhileTheEngineStartsEndsIt) {
    std::mutex mu;
    std::condition_variable cv;
    bool inLaunch = false;
    bool release = false;
    std::shared_ptr<platform::Process> engine;
    Launches launches(timer_, [&](int) -> Result<Launched> {
        std::unique_lock lk(mu);
        inLaunch = true;
        cv.notify_all();
        cv.wait(lk, [&] { return release; });
        auto l = test::sleeperEngine();
        if (l) engine = l->process;
        return l;
    });
    manager mgr(deps(launches));
    ASSERT_TRUE(mgr.connect());
    {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return inLaunch; });
    }
    mgr.disconnect();
    {
        std::lock_guard g(mu);
        release = true;
        cv.notify_all();
    }
    ASSERT_TRUE(eventually([&] { return !mgr.supervising(); }));
    std::lock_guard g(mu);
    ASSERT_TRUE(engine);
    EXPECT_TRUE(engine->waitFor(0ms).has_value()) << "an engine nobody wants kept running";
    EXPECT_FALSE(mgr.connected() || mgr.reconnecting());
    EXPECT_EQ(launches.count(), 1u);
}

TEST_F(Manager, MembershipPollerSendsNothingWhileConnected) {
    Profile p;
    p.Server = "node.example";
    p.UUID = "u";
    ASSERT_TRUE(saveLogin("acct.example", "alice", "pw", p));
    Launches launches(timer_, [](int) -> Result<Launched> { return test::sleeperEngine(); });
    manager mgr(deps(launches));
    ASSERT_TRUE(mgr.connect());
    ASSERT_TRUE(eventually([&] { return mgr.connected(); }));

    std::atomic<int> fetches{0};
    test::ScriptedHttpClient http([&](const http::Request&) -> Result<http::Reply> {
        ++fetches;
        return http::Reply{200, {}, "{}"};
    });
    test::FakeTimer pollTimer;
    std::atomic<int> periods{0};
    pollTimer.onSleep([&](task::Duration) { ++periods; });
    {
        std::jthread poller([&](std::stop_token st) { membershipPoller(st, pollTimer, mgr, http); });
        ASSERT_TRUE(eventually([&] { return periods >= 5; }));
        EXPECT_EQ(fetches, 0);
        mgr.disconnect();
        ASSERT_TRUE(eventually([&] { return fetches >= 1; })) << "idle again: the poller fetches";
    }
    pollTimer.onSleep(nullptr);
}
