// The command routes through the `serve` program, with the stand-in engine
// and the stand-in operator service.
#include <gtest/gtest.h>

#include "buildinfo.h"
#include "common/json.h"
#include "fakes/service/fake_service.h"
#include "served_ui.h"
#include "store.h"
#include "support/env.h"
#include "support/eventually.h"
#include "support/scratch.h"

using namespace vpn;
using namespace vpn::test;

namespace {

// Builds a full node profile in which every field except the name and server is fixed. Each
// signed-in user therefore gets an entry that differs only in those two fields.
Profile nodeProfile(const std::string& name, const std::string& server) {
    Profile p;
    p.Name = name;
    p.Server = server;
    p.UUID = "b831381d-6324-4d53-ad4f-8cda48b30811";
    p.RealityPublic = "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0";
    p.ShortID = "0123abcd";
    p.SNI = "www.example.org";
    p.Hy2Password = "p";
    p.ObfsPassword = "o";
    return p;
}

// Parses a reply body as JSON. If parsing fails, the test is marked failed with the body shown,
// and an empty document is returned so later indexing still runs.
json::Ordered parsed(const http::Reply& r) {
    auto doc = json::parse(r.body);
    EXPECT_TRUE(doc) << r.body;
    return doc ? *doc : json::Ordered{};
}

// The client's environment: a scratch data folder, the stand-in engine, and
// the built-in service at `serviceHost` (nothing need listen there).
class CommandRoutes : public ::testing::Test {
protected:
    // Subclasses pass their own service host, so each fixture talks to its own address. The two
    // ScopedEnv members point the program at that host and at the engine binary while the fixture
    // lives.
    explicit CommandRoutes(const std::string& serviceHost = "127.0.5.20")
        : host(serviceHost), server("TUNLET_SERVER", serviceHost), engine("TUNLET_SINGBOX", FAKE_SINGBOX_BIN) {}

    // A login entry; high speed off so no connect waits for a UDP probe.
    std::string signIn(const std::string& user, const std::string& server = "203.0.113.7") {
        // The profile is named after the user. The new entry's ID is then found by matching the
        // username in the reloaded store; if nothing matches, an empty string comes back.
        EXPECT_TRUE(saveLogin(host, user, "pw", nodeProfile("node of " + user, server)));
        EXPECT_TRUE(setHighSpeed(false));
        for (const auto& e : loadStore().Servers) {
            if (e.Username == user) return e.ID;
        }
        return {};
    }

    std::string host;
    // Declared before the two environment guards, so the data folder is created first and removed
    // only after both variables have been restored.
    ScratchDataDir scratch;
    ScopedEnv server;
    ScopedEnv engine;
};

// With the stand-in service answering on the built-in address.
class CommandRoutesWithService : public CommandRoutes {
protected:
    // Starts FakeService on this fixture's host at port 8443, then points the extra-CA variable at
    // the service's certificate so the client accepts its TLS. The optional lets that guard be
    // built only after the service exists and can report its CA path.
    CommandRoutesWithService() : CommandRoutes("127.0.5.21") {
        service.start(host, 8443);
        ca.emplace(build::kExtraCAEnv, service.caPemPath());
    }
    FakeService service;
    std::optional<ScopedEnv> ca;
};

}  // namespace

TEST_F(CommandRoutesWithService, ConnectNeedsALoginAndAnAccountThatMayConnect) {
    ServedUI ui;
    for (const char* method : {"POST", "GET"}) {
        // Without a login, both POST and GET are answered with 401 and the same sign-in message.
        const auto r = ui.send(method, "/api/connect");
        EXPECT_EQ(r.status, 401) << method;
        EXPECT_EQ(r.body, "请先登录（青隼ID 或 账号密码）后再连接\n") << method;
    }
    // Checked before signing in: the 401s are decided locally, without any request to the service.
    EXPECT_TRUE(service.requests().empty());

    signIn("alice");
    // A status with overHourly true turns connect into a 403. Its message quotes the plan and the
    // 500 MB hourly limit. 61 seconds until the reset is shown as about 2 minutes, so the wait is
    // rounded up to whole minutes, not down.
    service.reply("GET", "/client/status",
                  ScriptedReply(200, R"({"enabled":true,"plan":"专业版","overHourly":true,"hourlyMB":500,)"
                                     R"("hourUsedMB":512,"hourResetSec":61})"));
    const auto refused = ui.get("/api/connect");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body,
              "本小时流量已用尽（专业版 · 每小时 500 MB）。约 2 分钟后自动恢复，或升级会员提升额度与速度。\n");
    // The refused connect leaves the state disconnected and not reconnecting, while the membership
    // block reflects the status the service sent.
    const auto s = parsed(ui.get("/api/state"));
    EXPECT_EQ(s["membership"]["overHourly"], true);
    EXPECT_EQ(s["membership"]["have"], true);
    EXPECT_EQ(s["membership"]["hourlyMB"], 500);
    EXPECT_EQ(s["connected"], false);
    EXPECT_EQ(s["reconnecting"], false);
}

TEST_F(CommandRoutes, ConnectGoesAheadWhenTheServiceIsDown) {
    // This fixture starts no service, so the status request cannot succeed. Connect must go ahead
    // anyway.
    const std::string id = signIn("alice");
    ServedUI ui;
    const auto r = ui.get("/api/connect");  // a GET acts as a POST
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "{\"ok\":true}\n");
    json::Ordered s;
    // Connecting finishes after the reply, so the state is polled until connected is true.
    ASSERT_TRUE(eventually([&] {
        s = parsed(ui.get("/api/state"));
        return s["connected"] == true;
    }));
    // The exit address equals the reported server address, and that address is not the server
    // string saved in the profile.
    EXPECT_EQ(s["exitIP"], s["serverIP"]);
    EXPECT_NE(s["serverIP"], "203.0.113.7");
    EXPECT_NE(s["since"], "");
    EXPECT_EQ(s["selected"], id);

    // Disconnect is complete before it replies: the state read straight after, without waiting, is
    // already disconnected, and since is cleared.
    EXPECT_EQ(ui.post("/api/disconnect").body, "{\"ok\":true}\n");
    s = parsed(ui.get("/api/state"));
    EXPECT_EQ(s["connected"], false);
    EXPECT_EQ(s["reconnecting"], false);
    EXPECT_EQ(s["since"], "");
}

TEST_F(CommandRoutes, SelectTakesTheQueryElseTheBody) {
    const std::string a1 = signIn("alice");
    const std::string b2 = signIn("bob");
    ServedUI ui;
    const struct {
        std::string target, body, selected;
        int status;
    } cases[] = {
        {"/api/select?id=" + a1, "", a1, 200},   {"/api/select", "  " + b2 + " \n", b2, 200},
        {"/api/select?id=", a1 + "\n", a1, 200}, {"/api/select?id=" + b2, a1, b2, 200},
        {"/api/select?id=nope", "", b2, 400},
    };
    // The cases run in order, each starting from the selection the previous one left. A non-empty
    // id query wins over the body. An empty or missing query falls back to the trimmed body. An
    // unknown id gives 400 and keeps bob selected.
    for (const auto& c : cases) {
        const auto r = ui.post(c.target, c.body);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.body, c.status == 200 ? "{\"ok\":true}\n" : "节点不存在\n") << c.target;
        EXPECT_EQ(loadStore().Selected, c.selected) << c.target;
    }
}

// Only lowercase true turns high speed on, and only lowercase en changes the language. TRUE, 1, EN
// and an unknown theme are all taken as off or the default.
TEST_F(CommandRoutes, SwitchesAndLanguageTakeOnlyExactValues) {
    ServedUI ui;
    const struct {
        std::string target, reply;
    } cases[] = {
        {"/api/highspeed?on=TRUE", "{\"highSpeed\":false,\"ok\":true}\n"},
        {"/api/highspeed?on=1", "{\"highSpeed\":false,\"ok\":true}\n"},
        {"/api/highspeed?on=true", "{\"highSpeed\":true,\"ok\":true}\n"},
        {"/api/theme?t=blue", "{\"ok\":true,\"theme\":\"dark\"}\n"},
        {"/api/lang?l=EN", "{\"ok\":true}\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(ui.post(c.target).body, c.reply) << c.target;
    // The last high-speed case sent true, so NormalSpeed is false: the stored flag is the opposite
    // of highSpeed.
    EXPECT_FALSE(loadStore().NormalSpeed);
    EXPECT_EQ(readFile(scratch.dataDir() + "/ui-lang"), "zh");
    // The language file holds zh until exactly en is sent.
    EXPECT_EQ(ui.post("/api/lang?l=en").body, "{\"ok\":true}\n");
    EXPECT_EQ(readFile(scratch.dataDir() + "/ui-lang"), "en");
    EXPECT_EQ(ui.post("/api/highspeed?on=TRUE").body, "{\"highSpeed\":false,\"ok\":true}\n");
    // TRUE then switches high speed off again, which stores NormalSpeed as true.
    EXPECT_TRUE(loadStore().NormalSpeed);
}

TEST_F(CommandRoutes, LogoutForgetsTheSelectedAccount) {
    ServedUI ui;
    // With no account, logout is a 400 and nothing changes.
    const auto none = ui.post("/api/logout");
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(none.body, "当前没有登录账号\n");

    const std::string a1 = signIn("alice");
    const std::string b2 = signIn("bob");
    ASSERT_EQ(ui.post("/api/select?id=" + b2).status, 200);
    // With bob selected, logout removes only bob. The remaining alice then becomes selected, both
    // in the top-level selected field and in her own entry.
    EXPECT_EQ(ui.post("/api/logout").body, "{\"ok\":true}\n");
    const auto s = parsed(ui.get("/api/state"));
    ASSERT_EQ(s["servers"].size(), 1U);
    EXPECT_EQ(s["servers"][0]["id"], a1);
    EXPECT_EQ(s["selected"], a1);
    EXPECT_EQ(s["servers"][0]["selected"], true);
}

// With -mock the state is a fixed connected picture of 14 fields and 3 servers, whatever login is
// actually saved. Other routes still act on the real data and engine.
TEST_F(CommandRoutes, MockModeIsAConnectedPictureWithoutAnEngine) {
    signIn("alice");
    ServedUI ui({"-mock"});
    const auto s = parsed(ui.get("/api/state"));
    EXPECT_EQ(s.size(), 14U);
    EXPECT_EQ(s["connected"], true);
    EXPECT_EQ(s["node"], "东京 · 高速");
    EXPECT_EQ(s["servers"].size(), 3U);
    // Every other route is real.
    EXPECT_EQ(ui.post("/api/connect").status, 200);
}

TEST_F(CommandRoutesWithService, AccountRoutesReportTheServicesAnswers) {
    ServedUI ui;
    // Before sign-in, plan, access and devices answer as logged out, each in its own form, without
    // needing the service.
    EXPECT_EQ(ui.get("/api/plan").body, "{\"loggedIn\":false}\n");
    EXPECT_EQ(ui.get("/api/access").body, R"({"records":[]})");
    EXPECT_EQ(ui.get("/api/devices").body, "{\"error\":\"未登录\",\"ok\":false}\n");

    signIn("alice");
    // Switching the page to English here is what the status-request check at the end relies on.
    EXPECT_EQ(ui.post("/api/lang?l=en").status, 200);
    service.reply("GET", "/client/status",
                  ScriptedReply(200, R"({"enabled":true,"plan":"pro","expiry":"2027-01-01","hourlyMB":500,)"
                                     R"("hourUsedMB":12,"hourResetAt":"11:00","deviceLimit":true,"deviceMax":2})"));
    // The plan route re-emits the status fields with sorted keys, adds the account name, and fills
    // in expired, freeAll and overHourly as false when the status leaves them out.
    EXPECT_EQ(ui.get("/api/plan").body,
              "{\"account\":\"alice\",\"expired\":false,\"expiry\":\"2027-01-01\",\"freeAll\":false,"
              "\"hourResetAt\":\"11:00\",\"hourUsedMB\":12,\"hourlyMB\":500,\"loggedIn\":true,\"overHourly\":false,"
              "\"plan\":\"pro\"}\n");
    EXPECT_EQ(parsed(ui.get("/api/state"))["deviceLimit"], true);

    service.reply("GET", "/client/access", ScriptedReply(200, R"({"records":[{"host":"a.example","bytes":5}]} )"));
    // The access body comes back byte for byte, trailing space included and no newline added, so
    // it is passed through rather than re-encoded.
    EXPECT_EQ(ui.get("/api/access").body, R"({"records":[{"host":"a.example","bytes":5}]} )");

    service.reply("GET", "/client/devices", ScriptedReply(200, R"({"max":2,"devices":[{"id":"d1"}]})"));
    EXPECT_EQ(ui.get("/api/devices").body, "{\"devices\":[{\"id\":\"d1\"}],\"max\":2,\"ok\":true}\n");
    // replyOnce serves the 404 only for the first removal. That failure is reported as ok false
    // with the HTTP status, and the second removal gets the 200 set next.
    service.replyOnce("GET", "/client/device/remove", ScriptedReply(404, "no"));
    EXPECT_EQ(ui.get("/api/device/remove?id=d1").body, "{\"error\":\"HTTP 404\",\"ok\":false}\n");
    service.reply("GET", "/client/device/remove", ScriptedReply(200, "{}"));
    // Status is re-scripted before the successful removal. deviceLimit then turning false shows
    // that the removal refreshed the status from the service.
    service.reply("GET", "/client/status", ScriptedReply(200, R"({"enabled":true,"deviceLimit":false})"));
    EXPECT_EQ(ui.get("/api/device/remove?id=d1").body, "{\"ok\":true}\n");
    EXPECT_EQ(parsed(ui.get("/api/state"))["deviceLimit"], false);

    service.reply("GET", "/client/notices/delete", ScriptedReply(200, "{}"));
    service.reply("GET", "/client/notices",
                  ScriptedReply(200, R"({"notices":[{"id":"n2","kind":"info","title":"t"}]})"));
    EXPECT_EQ(ui.get("/api/notices/delete?id=n1").body, "{\"ok\":true}\n");
    // Deleting a notice refreshes the notice list. Fields the service leaves out, body and ts, are
    // filled in as empty strings in the state.
    EXPECT_EQ(json::encodeCompact(parsed(ui.get("/api/state"))["notices"]),
              R"([{"id":"n2","kind":"info","title":"t","body":"","ts":""}])");

    service.replyOnce("POST", "/diag/upload", ScriptedReply(500, "x"));
    const auto failed = ui.post("/api/diag/send");
    // A failed diagnostics upload becomes a 502 that names the service's HTTP status.
    EXPECT_EQ(failed.status, 502);
    EXPECT_EQ(failed.body, "上传失败: HTTP 500\n");
    service.reply("POST", "/diag/upload", ScriptedReply(200, ""));
    EXPECT_EQ(ui.post("/api/diag/send").body, "{\"ok\":true}\n");

    service.reply("GET", "/oauth/config", ScriptedReply(404, ""));
    // When the service has no sign-in configuration (a 404), the sign-in route answers 400 and
    // quotes that status.
    const auto oauth = ui.post("/api/oauth/login", "{}");
    EXPECT_EQ(oauth.status, 400);
    EXPECT_EQ(oauth.body, "服务器未启用青隼登录 (HTTP 404)\n");

    // The page's language reached the status requests.
    bool english = false;
    // Each status request overwrites the flag, so only the last one counts. It must carry the l=en
    // parameter set earlier through /api/lang.
    for (const auto& r : service.requests()) {
        if (r.path == "/client/status") english = r.query.find("&l=en") != std::string::npos;
    }
    EXPECT_TRUE(english);
}

TEST_F(CommandRoutes, RemoveTakesTheIdFromTheBody) {
    const std::string a1 = signIn("alice");
    const std::string b2 = signIn("bob");
    ServedUI ui;
    // DELETE takes the id from the body and trims the space and newline around it; only the other
    // account remains.
    EXPECT_EQ(ui.send("DELETE", "/api/remove", " " + a1 + "\n").body, "{\"ok\":true}\n");
    const Store s = loadStore();
    ASSERT_EQ(s.Servers.size(), 1U);
    EXPECT_EQ(s.Servers[0].ID, b2);
}
