// Connect and disconnect as the window, the tray and the start ask for
// them, with the engine launch replaced by a plain child process.
#include "connectops.h"

#include <gtest/gtest.h>

#include "store.h"
#include "support/env.h"
#include "support/eventually.h"
#include "support/faketimer.h"
#include "support/scratch.h"
#include "support/scripted_http.h"
#include "support/sleeper_engine.h"

using namespace vpn;
using namespace std::chrono_literals;
using test::eventually;

namespace {

// Each test gets a manager wired to a fake timer and an HTTP client that fails every request with
// a transport error. Its launch hook counts starts and hands back a sleeper engine, inside a
// scratch data directory with TUNLET_SERVER set.
class ConnectOps : public ::testing::Test {
protected:
    ConnectOps() {
        ManagerDeps d;
        d.timer = &timer_;
        d.http = &offline_;
        d.launch = [this] {
            ++launches_;
            return test::sleeperEngine();
        };
        mgr_ = std::make_unique<manager>(d);
    }
    // The manager is destroyed first, then process-wide caches are cleared, so the next test
    // starts without either.
    ~ConnectOps() override {
        mgr_.reset();
        resetProcessCaches();
    }

    // Saves a login entry; the tray and silent auto-connect need one, and a saved profile alone is
    // not enough for them.
    void signIn() {
        Profile p;
        p.Name = "node";
        p.Server = "node.example";
        p.UUID = "u";
        ASSERT_TRUE(saveLogin("acct.example", "alice", "pw", p));
    }
    // Bundles the manager, the live traffic, the lifetime accumulator and a callback that counts
    // UI refreshes.
    Session session() {
        return Session{*mgr_, traffic_, life_, [this] { ++refreshes_; }};
    }
    // Returns a client that answers every request with the given status code and body.
    test::ScriptedHttpClient statusReply(int code, std::string body) {
        return test::ScriptedHttpClient([code, body](const http::Request&) -> Result<http::Reply> {
            return http::Reply{code, {}, body};
        });
    }

    test::ScratchDataDir scratch_;
    test::ScopedEnv server_{"TUNLET_SERVER", "acct.example"};
    test::FakeTimer timer_;
    test::ScriptedHttpClient offline_{
        [](const http::Request&) -> Result<http::Reply> { return Error("offline", ErrorKind::transport); }};
    std::atomic<int> launches_{0};
    std::atomic<int> refreshes_{0};
    liveTraffic traffic_;
    lifeAcc life_;
    std::unique_ptr<manager> mgr_;
};

}  // namespace

// Connecting starts the duration clock and refreshes once. Disconnecting clears the clock,
// refreshes again and saves the accumulated lifetime totals to the store.
TEST_F(ConnectOps, ConnectStartsTheDurationAndDisconnectWritesTheTotals) {
    signIn();
    ASSERT_TRUE(beginConnect(session()));
    EXPECT_TRUE(traffic_.address().since.has_value());
    EXPECT_EQ(refreshes_, 1);
    ASSERT_TRUE(eventually([&] { return mgr_->connected(); }));

    life_.account(5000, 50);
    beginDisconnect(session());
    EXPECT_FALSE(mgr_->connected() || mgr_->reconnecting());
    EXPECT_FALSE(traffic_.address().since.has_value());
    EXPECT_EQ(refreshes_, 2);
    const Store st = loadStore();
    EXPECT_EQ(st.LifetimeDown, 5000);
    EXPECT_EQ(st.LifetimeUp, 50);
    // The next engine's counters start from zero and count in full.
    life_.account(100, 1);
    EXPECT_EQ(life_.snapshot(), (lifeAcc::Totals{5100, 51}));
}

// With nothing saved, connect fails with a message and leaves the duration and the refresh count
// untouched.
TEST_F(ConnectOps, FailedConnectTouchesNothing) {
    auto st = beginConnect(session());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, "尚未导入节点,请先登录或导入链接");
    EXPECT_FALSE(traffic_.address().since.has_value());
    EXPECT_EQ(refreshes_, 0);
}

// Each attempt sends one status request. A failed reply, over-hourly or kicked still connects;
// only banned or disabled stops it.
TEST_F(ConnectOps, SilentAutoConnectStopsOnlyForABlock) {
    const struct {
        int code;
        std::string body;
        bool connects;
    } cases[] = {
        {200, R"({"enabled":true})", true},
        {200, R"({"enabled":true,"overHourly":true,"kicked":true})", true},  // only a block stops it
        {503, "", true},
        {200, R"({"enabled":true,"banned":true})", false},
        {200, R"({"enabled":false})", false},
    };
    signIn();
    for (const auto& c : cases) {
        auto http = statusReply(c.code, c.body);
        silentAutoConnect(session(), http);
        EXPECT_EQ(mgr_->connected() || mgr_->reconnecting(), c.connects) << c.body;
        EXPECT_EQ(http.sent().size(), 1u);
        // Disconnecting between rows makes each row start from idle.
        mgr_->disconnect();
    }
}

// Without a login entry no status request is sent and nothing connects.
TEST_F(ConnectOps, SilentAutoConnectNeedsALoginEntry) {
    Profile p;
    p.Server = "imported.example";
    ASSERT_TRUE(saveProfile(p));
    auto http = statusReply(200, R"({"enabled":true})");
    silentAutoConnect(session(), http);
    EXPECT_FALSE(mgr_->reconnecting() || mgr_->connected());
    EXPECT_TRUE(http.sent().empty());
}

TEST_F(ConnectOps, TrayTogglesAndNeedsALoginToConnect) {
    Profile p;
    p.Server = "imported.example";
    ASSERT_TRUE(saveProfile(p));
    toggleConnectFromTray(session());
    EXPECT_FALSE(mgr_->reconnecting() || mgr_->connected()) << "an imported node alone is not connected from the tray";

    signIn();
    toggleConnectFromTray(session());
    EXPECT_TRUE(mgr_->reconnecting() || mgr_->connected());
    toggleConnectFromTray(session());
    EXPECT_FALSE(mgr_->reconnecting() || mgr_->connected());
}
