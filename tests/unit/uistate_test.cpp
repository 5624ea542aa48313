// The state snapshot and the routes that change what it shows, in process
// around a manager whose engine is a plain child process.
#include "uistate.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "buildinfo.h"
#include "common/text.h"
#include "serve.h"
#include "singbox.h"
#include "store.h"
#include "support/eventually.h"
#include "support/faketimer.h"
#include "support/scratch.h"
#include "support/scripted_http.h"
#include "support/sleeper_engine.h"
#include "uimux.h"
#include "uiservice.h"

using namespace vpn;
using namespace vpn::ui;
using test::eventually;

namespace {

using Clock = std::chrono::system_clock;

// 2026-12-14T10:28:27Z
const Clock::time_point kNow = std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} + std::chrono::hours(10) +
                               std::chrono::minutes(28) + std::chrono::seconds(27);

// Engine starts as the test scripts them: running, failing, or held until released.
class EngineScript {
public:
    // In run mode launch returns a sleeping engine at once. In fail mode it returns an error. In
    // hold mode it blocks until the mode changes.
    enum class Mode { run, fail, hold };
    // The mode changes under the lock and every waiter is notified, so a launch blocked in hold
    // wakes and rereads the mode.
    void set(Mode m) {
        std::lock_guard lk(mu_);
        mode_ = m;
        cv_.notify_all();
    }
    Result<Launched> launch() {
        std::unique_lock lk(mu_);
        // The wait predicate reads the mode under the mutex, so a set() that lands between the
        // check and the wait is not missed.
        cv_.wait(lk, [this] { return mode_ != Mode::hold; });
        if (mode_ == Mode::fail) return Error("check failed");
        // The lock is released before the engine starts, so a concurrent set() does not wait for
        // engine startup.
        lk.unlock();
        return test::sleeperEngine();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    Mode mode_ = Mode::run;
};

// Wires a manager to the fake timer, an HTTP client that fails every request as a transport error,
// and the scripted engine. It then builds the real UI routes on a UiContext holding that manager.
// The context's callbacks fix the net mode text at "UDP · QUIC", make scheduling fail, and return
// kNow as the clock, so every time the state shows is derived from kNow.
class StateTest : public ::testing::Test {
protected:
    StateTest() {
        ManagerDeps d;
        d.timer = &timer;
        d.http = &offline;
        // Each launch goes through EngineScript, so a test chooses run, fail or hold before it
        // posts /api/connect.
        d.launch = [this] { return engine.launch(); };
        mgr = std::make_unique<manager>(d);
        auto c = std::make_shared<UiContext>(UiContext{Session{*mgr, traffic, life, [] {}}, &service,
                                                       [] { return std::string("UDP · QUIC"); }, [] { return false; },
                                                       [](bool) -> Status { return Error("no task scheduler"); }, [] {},
                                                       [] { return kNow; }});
        ctx = c;
        routes = buildMux(ctx);
    }
    // Switching to fail first releases any launch still held in hold mode, so destroying the
    // manager cannot block on it. resetProcessCaches runs only after the manager is gone.
    ~StateTest() override {
        engine.set(EngineScript::Mode::fail);
        mgr.reset();
        resetProcessCaches();
    }

    // Splits the target at the first '?' and keeps one key=value pair. For example,
    // "/api/select?id=abc" gives path "/api/select" and query {id, abc}. With no '=', the key and
    // the value are both the whole query, because npos + 1 wraps to 0.
    Response call(const std::string& method, const std::string& target, const std::string& body = {}) {
        Request r;
        r.method = method;
        const auto q = target.find('?');
        r.path = target.substr(0, q);
        if (q != std::string::npos) {
            const std::string query = target.substr(q + 1);
            const auto eq = query.find('=');
            r.query.emplace_back(query.substr(0, eq), query.substr(eq + 1));
        }
        // The Host port matches the 9192 passed to respond, so every call passes the caller check
        // and reaches its route.
        r.headers = {{"Host", "127.0.0.1:9192"}};
        r.body = body;
        return respond(routes, r, 9192);
    }
    // Checks the trailing newline before parsing. On a parse failure it returns an empty document,
    // so the caller's expectations fail instead of dereferencing an empty result.
    json::Ordered state() {
        const Response res = call("GET", "/api/state");
        EXPECT_EQ(res.body.back(), '\n');
        auto doc = json::parse(res.body);
        EXPECT_TRUE(doc) << res.body;
        return doc ? *doc : json::Ordered{};
    }
    // Saves a login-backed entry for the account host. The connected test expects the listed name
    // and node to be the user name, not this profile Name.
    void signIn(const std::string& user, const std::string& server) {
        Profile p;
        p.Name = "node of " + user;
        p.Server = server;
        p.UUID = "u-" + user;
        ASSERT_TRUE(saveLogin("acct.example", user, "pw", p));
    }

    // This is declared first, so it is built before and destroyed after every other member,
    // including the manager.
    test::ScratchDataDir scratch;
    test::FakeTimer timer;
    // The manager's client and the service client in UiContext are separate objects, and both
    // refuse every request.
    test::ScriptedHttpClient offline{
        [](const http::Request&) -> Result<http::Reply> { return Error("offline", ErrorKind::transport); }};
    test::ScriptedHttpClient service{
        [](const http::Request&) -> Result<http::Reply> { return Error("offline", ErrorKind::transport); }};
    EngineScript engine;
    liveTraffic traffic;
    lifeAcc life;
    std::unique_ptr<manager> mgr;
    std::shared_ptr<const UiContext> ctx;
    RouteTable routes;
};

}  // namespace

// The whole body is pinned byte for byte, with keys sorted at each level. devices and notices are
// null while servers is an empty array. Only the version text comes from the build.
TEST_F(StateTest, AnEmptyStoreWithoutAConnection) {
    const Response res = call("GET", "/api/state");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.header("Content-Type"), "application/json");
    EXPECT_EQ(res.body,
              std::string(R"({"autoConnect":true,"connected":false,"deviceLimit":false,"deviceMax":0,"devices":null,)"
                          R"("disconnect":{"msg":"","reconnectable":false,"upgradeable":false},"downSpeed":0,)"
                          R"("downTotal":0,"dropped":false,"exitIP":"","hasProfile":false,"highSpeed":true,)"
                          R"("lifeDown":0,"lifeUp":0,"loggedIn":false,"membership":{"expired":false,"expiry":"",)"
                          R"("freeAll":false,"have":false,"hourResetAt":"","hourResetSec":0,"hourUsedMB":0,)"
                          R"("hourlyMB":0,"overHourly":false,"plan":"","quotaBytes":0,"sessDown":0,"sessUp":0,)"
                          R"("usedBytes":0},"netMode":"","node":"","notice":"","notices":null,)"
                          R"("otaPush":{"floor":"","pin":"","version":""},"reconnecting":false,"selected":"",)"
                          R"("serverIP":"","servers":[],"since":"","startup":false,"upSpeed":0,"upTotal":0,)"
                          R"("version":")") +
                  build::kVersion + R"(","widget":false})" + "\n");
}

// The profile is saved as an imported link, not a login, so loggedIn stays false while hasProfile,
// node and selected still reflect it.
TEST_F(StateTest, ASelectedImportedLinkIsShownButNotListed) {
    Profile p;
    p.Name = "imported";
    p.Server = "203.0.113.9";
    p.UUID = "u";
    ASSERT_TRUE(saveProfile(p));
    // With no connection, exitIP is whatever public IP the traffic tracker holds.
    traffic.setPublicIP("198.51.100.4");
    const auto s = state();
    EXPECT_EQ(s["loggedIn"], false);
    EXPECT_EQ(s["hasProfile"], true);
    EXPECT_EQ(s["node"], "imported");
    EXPECT_EQ(s["serverIP"], "21.109.104.199");
    EXPECT_EQ(s["exitIP"], "198.51.100.4");
    // The servers list leaves this entry out, yet selected still carries its store ID.
    EXPECT_EQ(s["servers"], json::Ordered::array());
    EXPECT_EQ(s["selected"], loadStore().Servers[0].ID);
}

TEST_F(StateTest, ConnectedShowsTheDecoyAsExitAndTheDuration) {
    signIn("alice", "n.example");
    traffic.setPublicIP("198.51.100.4");
    // /api/connect answers 200 before the engine is up, so eventually polls until the manager
    // reports connected.
    ASSERT_EQ(call("POST", "/api/connect").status, 200);
    ASSERT_TRUE(eventually([&] { return mgr->connected(); }));
    auto s = state();
    EXPECT_EQ(s["connected"], true);
    EXPECT_EQ(s["loggedIn"], true);
    EXPECT_EQ(s["serverIP"], "206.216.202.151");
    // While connected, exitIP mirrors serverIP instead of the public IP set above.
    EXPECT_EQ(s["exitIP"], s["serverIP"]);
    EXPECT_EQ(s["netMode"], "UDP · QUIC");
    EXPECT_NE(s["since"], "");
    EXPECT_EQ(s["node"], "alice");
    // The listed entry's keys come out sorted. It carries the user as both name and user, and the
    // login's server host.
    const json::Ordered entry = s["servers"][0];
    EXPECT_EQ(json::encodeCompact(entry),
              R"({"id":")" + loadStore().Servers[0].ID +
                  R"(","name":"alice","selected":true,"server":"n.example","user":"alice"})");

    // After disconnect, exitIP falls back to the public IP, and since and netMode are cleared.
    ASSERT_EQ(call("POST", "/api/disconnect").status, 200);
    s = state();
    EXPECT_EQ(s["connected"], false);
    EXPECT_EQ(s["exitIP"], "198.51.100.4");
    EXPECT_EQ(s["since"], "");
    EXPECT_EQ(s["netMode"], "");
}

TEST_F(StateTest, SelectWhileConnectedRestartsTheDuration) {
    signIn("alice", "a.example");
    signIn("bob", "b.example");
    const Store before = loadStore();
    ASSERT_EQ(call("POST", "/api/connect").status, 200);
    ASSERT_TRUE(eventually([&] { return mgr->connected(); }));
    // Backdates the engine start to one hour before kNow, so since shows kNow minus one hour.
    traffic.engineRestarted(kNow - std::chrono::hours(1));
    // An unknown id gets 400 and leaves since unchanged.
    EXPECT_EQ(call("POST", "/api/select?id=nope").status, 400);
    EXPECT_EQ(state()["since"], "2026-12-14T09:28:27Z");
    // Selecting a real entry while connected restarts the engine, so since moves forward to kNow.
    ASSERT_EQ(call("POST", "/api/select?id=" + before.Servers[0].ID).status, 200);
    EXPECT_EQ(state()["since"], "2026-12-14T10:28:27Z");
}

TEST_F(StateTest, AfterAGiveUpDroppedShowsOnceAndTheMessageUntilAcknowledged) {
    signIn("alice", "n.example");
    // Every launch now fails, so the manager gives up. eventually waits until it is neither
    // connected nor reconnecting.
    engine.set(EngineScript::Mode::fail);
    ASSERT_EQ(call("POST", "/api/connect").status, 200);
    ASSERT_TRUE(eventually([&] { return !mgr->connected() && !mgr->reconnecting(); }));
    const std::string gaveUp = "连接已断开：多次自动重连失败，服务器可能已关闭或网络异常。请稍后点击「重新连接」重试。";
    // dropped is true only on the first read after the give-up, and the message stays until
    // /api/notice/ack clears it.
    auto first = state();
    EXPECT_EQ(first["dropped"], true);
    EXPECT_EQ(first["disconnect"]["msg"], gaveUp);
    EXPECT_EQ(first["disconnect"]["reconnectable"], true);
    EXPECT_EQ(first["disconnect"]["upgradeable"], false);
    auto second = state();
    EXPECT_EQ(second["dropped"], false);
    EXPECT_EQ(second["disconnect"]["msg"], gaveUp);
    EXPECT_EQ(call("POST", "/api/notice/ack").body, "{\"ok\":true}\n");
    EXPECT_EQ(state()["disconnect"]["msg"], "");
}

TEST_F(StateTest, ReconnectingShowsNoSpeedsDurationOrMode) {
    signIn("alice", "n.example");
    // The launch blocks in hold, which keeps the manager reconnecting for as long as the test
    // needs.
    engine.set(EngineScript::Mode::hold);
    ASSERT_EQ(call("POST", "/api/connect").status, 200);
    ASSERT_TRUE(eventually([&] { return mgr->reconnecting(); }));
    // The speeds read back as 0 while reconnecting, but the totals pass through unchanged, for
    // example downTotal 5000 and sessUp 600.
    traffic.setForDisplay({1000.5, 200, 5000, 600});
    const auto s = state();
    EXPECT_EQ(s["connected"], false);
    EXPECT_EQ(s["reconnecting"], true);
    EXPECT_EQ(s["downSpeed"], 0);
    EXPECT_EQ(s["upSpeed"], 0);
    EXPECT_EQ(s["downTotal"], 5000);
    EXPECT_EQ(s["membership"]["sessUp"], 600);
    EXPECT_EQ(s["since"], "");
    EXPECT_EQ(s["netMode"], "");
    // Lets the held launch return an error before teardown.
    engine.set(EngineScript::Mode::fail);
}

TEST_F(StateTest, MockModeAnswersItsFourteenKeysOnly) {
    signIn("alice", "n.example");
    // mockMode is a global flag. It is cleared right after the one call so later tests see real
    // state. The mock reply ignores the signed-in store; only the first server host and the
    // version come from the build.
    mockMode = true;
    const Response res = call("GET", "/api/state");
    mockMode = false;
    const std::string host = build::kWebHost;
    EXPECT_EQ(res.body,
              R"({"connected":true,"downSpeed":4928307.2,"downTotal":333447168,"dropped":false,)"
              R"("exitIP":"104.28.6.19","hasProfile":true,"node":"东京 · 高速","selected":"a1",)"
              R"("serverIP":"104.28.6.19","servers":[{"id":"a1","name":"东京 · 高速","selected":true,"server":")" +
                  host +
                  R"("},{"id":"b2","name":"香港 · 中转","selected":false,"server":"45.32.11.9"},)"
                  R"({"id":"c3","name":"新加坡 · 备用","selected":false,"server":"139.180.1.2"}],)"
                  R"("since":"2026-12-14T10:05:27Z","upSpeed":655360,"upTotal":12582912,"version":")" +
                  build::kVersion + "\"}\n");
}
