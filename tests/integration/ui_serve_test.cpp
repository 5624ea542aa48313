/*
 * Runs the built `serve` program as a separate process and checks its option parsing, its startup
 * line, that it listens on loopback only, and what happens when its port is taken. It then checks
 * the exact status, headers and body of a table of routes. Import is checked both from the request
 * body and from the clipboard, which is empty here. Requests carrying another origin, a cross-site
 * fetch marker or a foreign Host header are refused with 403 before any route can change the
 * store. Each test makes its own ScratchDataDir, so loadStore reads back only what that test's
 * requests wrote.
 */
#include <gtest/gtest.h>

#include "common/text.h"
#include "served_ui.h"
#include "store.h"
#include "support/run.h"
#include "support/scratch.h"

using namespace vpn;
using namespace vpn::test;

namespace {

const std::string kLink =
    "tunlet://" + text::base64Encode(R"({"server":"n.example","uuid":"u-1","reality_public":"pk","name":"东京 1"})",
                                     text::B64::urlRaw);

// The complete usage text. Every option case expects to find it somewhere on standard error, even
// -h, which exits with 0.
const std::string kUsage =
    "Usage of serve:\n  -mock\n    \t返回模拟的已连接数据\n  -port int\n    \tUI 服务端口 (default 9192)\n";

}  // namespace

// -h and -help exit with 0. A bad value, an unknown flag or a missing argument exits with 2. In
// every case standard output stays empty, standard error starts with the case's own message, and
// the usage follows it.
TEST(ServeCommand, OptionLinesFollowTheCommonRules) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string errStart;
    } cases[] = {
        {{"-h"}, 0, kUsage},
        {{"-help"}, 0, kUsage},
        {{"-port", "abc"}, 2, "invalid value \"abc\" for flag -port"},
        {{"-nope"}, 2, "flag provided but not defined: -nope"},
        {{"-port"}, 2, "flag needs an argument: -port"},
    };
    for (const auto& c : cases) {
        // The first argument is the binary path and the second picks the serve command; the case's
        // options are appended after these two.
        std::vector<std::string> args{VPNCLIENT_BIN, "serve"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = runProgram(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
        EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart) << r.err;
        EXPECT_NE(r.err.find(kUsage), std::string::npos) << r.err;
    }
}

TEST(ServeCommand, PrintsItsAddressAndListensOnLoopbackOnly) {
    ScratchDataDir scratch;
    ServedUI ui;
    EXPECT_EQ(ui.output(), "UI 服务: http://127.0.0.1:" + std::to_string(ui.port()) + "/\n");
    http::Request other;
    other.url = "http://127.0.0.2:" + std::to_string(ui.port()) + "/";
    other.timeout = std::chrono::seconds(3);
    EXPECT_FALSE(http::systemClient().send(other));
}

TEST(ServeCommand, ATakenPortIsTheCommandsError) {
    ScratchDataDir scratch;
    ServedUI first;
    // A second serve on the port the first one holds still prints its address line first. The bind
    // then fails, and it exits with 1, putting the listen error on standard error.
    const auto r = runProgram({VPNCLIENT_BIN, "serve", "-port=" + std::to_string(first.port())});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "UI 服务: http://127.0.0.1:" + std::to_string(first.port()) + "/\n");
    EXPECT_EQ(r.err, "错误: listen tcp 127.0.0.1:" + std::to_string(first.port()) + ": bind: address already in use\n");
}

// Each row: a request and the exact reply the page (or curl) gets.
TEST(UiRoutes, ReplyFormsHeadersAndBodies) {
    ScratchDataDir scratch;
    ServedUI ui;
    const struct {
        std::string method, target, body;
        int status;
        std::string contentType, reply;
    } cases[] = {
        {"GET", "/index.html", "", 404, "text/plain; charset=utf-8", "404 page not found\n"},
        {"GET", "/api/state/", "", 404, "text/plain; charset=utf-8", "404 page not found\n"},
        {"POST", "/api/nope", "", 404, "text/plain; charset=utf-8", "404 page not found\n"},
        {"GET", "/api/oauth/authurl", "", 200, "application/json", "{\"url\":\"\"}\n"},
        {"POST", "/api/theme?t=blue", "", 200, "application/json", "{\"ok\":true,\"theme\":\"dark\"}\n"},
        {"POST", "/api/theme?t=light", "", 200, "application/json", "{\"ok\":true,\"theme\":\"light\"}\n"},
        {"POST", "/api/theme?t=LIGHT", "", 200, "application/json", "{\"ok\":true,\"theme\":\"dark\"}\n"},
        {"POST", "/api/autoconnect?on=TRUE", "", 200, "application/json", "{\"autoConnect\":false,\"ok\":true}\n"},
        {"DELETE", "/api/widget?on=false", "", 200, "application/json", "{\"ok\":true,\"widget\":false}\n"},
        {"POST", "/api/win/close", "", 200, "application/json", "{\"ok\":true}\n"},
        {"POST", "/api/win/resize?edge=tl", "", 200, "application/json", "{\"ok\":true}\n"},
        {"GET", "/api/profile", "", 200, "application/json", "{\"loggedIn\":false}\n"},
        {"GET", "/api/orders", "", 200, "application/json", "{\"orders\":[]}\n"},
        {"POST", "/api/refund?order=1", "", 401, "text/plain; charset=utf-8", "未登录\n"},
        {"POST", "/api/profile/save", "{}", 401, "text/plain; charset=utf-8", "未登录\n"},
        {"POST", "/api/login", "not json", 400, "text/plain; charset=utf-8", "bad request\n"},
        {"POST", "/api/openpage?p=MS", "", 200, "application/json", "{\"ok\":true}\n"},
    };
    // Unknown paths, including a trailing slash on a real one, get a plain-text 404. Switch and
    // theme values are matched exactly, so TRUE and LIGHT fall back to off and dark. Routes that
    // need an account answer 401 in plain text. Every reply, error or not, carries no-store and
    // nosniff.
    for (const auto& c : cases) {
        const auto r = ui.send(c.method, c.target, c.body);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(r.header("Content-Type"), c.contentType) << c.target;
        EXPECT_EQ(r.body, c.reply) << c.target;
        EXPECT_EQ(r.header("Cache-Control"), "no-store") << c.target;
        EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << c.target;
    }
    // The cases run in order. NoAutoConnect is true because the TRUE autoconnect case was taken as
    // off. The theme is dark because the last theme case, LIGHT, overrode the earlier light.
    const Store s = loadStore();
    EXPECT_TRUE(s.NoAutoConnect);
    EXPECT_EQ(s.Theme, "dark");

    // Only the root serves the page: HTML that starts with the doctype and sends a policy that
    // forbids framing it.
    const auto page = ui.get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page.header("Content-Security-Policy").value_or("").find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(page.body.rfind("<!DOCTYPE html>", 0), 0U);
}

TEST(UiRoutes, ImportTakesThePostBodyElseTheClipboard) {
    ScratchDataDir scratch;
    ServedUI ui;
    // No window, so no clipboard: the import goes on with an empty text.
    const auto fromClipboard = ui.get("/api/import");
    EXPECT_EQ(fromClipboard.status, 400);
    EXPECT_TRUE(loadStore().Servers.empty());
    const auto blankBody = ui.post("/api/import", " \n ");
    EXPECT_EQ(blankBody.status, 400);
    // A whitespace-only body gives the very same error as the empty clipboard, so the body is
    // trimmed before it is parsed.
    EXPECT_EQ(blankBody.body, fromClipboard.body);

    // Leading spaces and a trailing newline around a valid link are accepted; the reply echoes the
    // profile's name and server.
    const auto imported = ui.post("/api/import", "  " + kLink + "\n");
    EXPECT_EQ(imported.status, 200);
    EXPECT_EQ(imported.body, "{\"node\":\"东京 1\",\"ok\":true,\"server\":\"n.example\"}\n");
    const Store s = loadStore();
    ASSERT_EQ(s.Servers.size(), 1U);
    EXPECT_EQ(s.Servers[0].profile.Name, "东京 1");

    const auto bad = ui.post("/api/import", "vless://x");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, "这是第三方兼容链接;本客户端请使用 tunlet:// 开头的链接\n");
}

// Raw requests as another web page or a rebinding host name would send
// them: refused before any route runs, so nothing changes and nothing is read.
TEST(UiCallerCheck, ForeignCallersAreRefusedAndChangeNothing) {
    ScratchDataDir scratch;
    ServedUI ui;
    // The page's own host:port, used below to build the one Origin that is accepted.
    const std::string host = "127.0.0.1:" + std::to_string(ui.port());
    const http::Headers foreign[] = {
        {{"Origin", "http://evil.example"}},
        {{"Origin", "http://127.0.0.1:1"}},
        {{"Sec-Fetch-Site", "cross-site"}},
        {{"Sec-Fetch-Site", "same-site"}},
        {{"Host", "evil.example:" + std::to_string(ui.port())}},
        {{"Host", "127.0.0.1"}},
    };
    // Each foreign header is tried against a state-changing route, a read-only route, a theme
    // switch and the page itself. All of them must get the same plain-text 403, even though the
    // body is a valid import link.
    for (const auto& headers : foreign) {
        for (const char* target : {"/api/import", "/api/update/apply", "/api/state", "/api/theme?t=light", "/"}) {
            const auto r = ui.send("POST", target, kLink, headers);
            EXPECT_EQ(r.status, 403) << target << " " << headers[0].first << ": " << headers[0].second;
            EXPECT_EQ(r.body, "forbidden\n");
            EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
        }
    }
    // Neither the import nor the theme request reached its route: the store has no server and an
    // empty theme.
    const Store s = loadStore();
    EXPECT_TRUE(s.Servers.empty());
    EXPECT_EQ(s.Theme, "");

    // The page itself: its own origin, same-origin fetches.
    const auto own =
        ui.send("POST", "/api/import", kLink, {{"Origin", "http://" + host}, {"Sec-Fetch-Site", "same-origin"}});
    EXPECT_EQ(own.status, 200) << own.body;
    // A Host of localhost on the right port, with Sec-Fetch-Site none as a typed address would
    // send, may load the page.
    const auto typed =
        ui.send("GET", "/", "", {{"Host", "localhost:" + std::to_string(ui.port())}, {"Sec-Fetch-Site", "none"}});
    EXPECT_EQ(typed.status, 200);
    // Exactly one server, so only the own-origin import took effect.
    EXPECT_EQ(loadStore().Servers.size(), 1U);
}
