/*
 * Tests the UI router's reply helpers, its exact-path dispatch, the caller check and the page's
 * content security policy. Requests come from get(), which defaults to a loopback Host. They go
 * either to dispatch, which only picks a route, or to respond, which first runs callerAllowed with
 * a port and then adds the shared reply headers. The reply tests pin bodies byte for byte, which
 * fixes key order, escaping and the trailing newline. The policy test recomputes the hashes of the
 * page's inline script and style blocks and looks for them in the policy.
 */
#include "uirouter.h"

#include <gtest/gtest.h>

#include <atomic>

#include "callercheck.h"
#include "common/text.h"
#include "platform/crypto.h"
#include "uilinks.h"
#include "uipage.h"
#include "uiservice.h"

using namespace vpn;
using namespace vpn::ui;

namespace {

// A caller-supplied header list replaces the default Host entirely rather than adding to it, so
// the CallerCheck cases control every header the check sees.
Request get(std::string path, http::Headers headers = {{"Host", "127.0.0.1:9192"}}) {
    Request r;
    r.method = "GET";
    r.path = std::move(path);
    r.headers = std::move(headers);
    return r;
}

}  // namespace

TEST(UiReplies, TheThreeFormsCarryTheirHeadersAndBodies) {
    Response json;
    writeJSONc(json, json::Sorted{{"z", 1}, {"a", "<&>"}, {"M", true}});
    EXPECT_EQ(json.status, 200);
    EXPECT_EQ(json.header("Content-Type"), "application/json");
    EXPECT_EQ(json.body, "{\"M\":true,\"a\":\"\\u003c\\u0026\\u003e\",\"z\":1}\n");

    Response err;
    // writeError appends a newline and labels the body UTF-8 plain text, so non-ASCII message text
    // passes through unescaped.
    writeError(err, 403, "本小时流量已用尽");
    EXPECT_EQ(err.status, 403);
    EXPECT_EQ(err.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(err.body, "本小时流量已用尽\n");

    Response pass;
    // Unlike writeJSONc and writeError, writePassThrough keeps the body byte for byte, including
    // the space after the comma, and appends no newline.
    writePassThrough(pass, 409, R"({"ok":false, "error":"x"})");
    EXPECT_EQ(pass.status, 409);
    EXPECT_EQ(pass.header("Content-Type"), "application/json");
    EXPECT_EQ(pass.body, R"({"ok":false, "error":"x"})");
}

TEST(UiReplies, SortedObjectOrdersOnlyItsOwnKeys) {
    json::Ordered record = json::Ordered::object();
    record["id"] = "n1";
    record["kind"] = "info";
    json::Ordered top = json::Ordered::object();
    top["notices"] = json::Ordered::array({record});
    top["Zeta"] = 1;
    top["alpha"] = 2;
    // The top-level keys are reordered by byte value, so "Zeta" precedes "alpha". The record
    // inside the array is expected exactly as it was built.
    EXPECT_EQ(json::encodeCompact(sortedObject(top)), R"({"Zeta":1,"alpha":2,"notices":[{"id":"n1","kind":"info"}]})");
}

TEST(UiReplies, ReqIDTakesTheQueryElseTheTrimmedBody) {
    // A non-empty id query wins over the body. With no query, or an empty id, the body is used
    // after trimming spaces, tabs, CR and LF. With two id values the first one is taken. With
    // neither a query nor a body the result is empty.
    const struct {
        std::vector<std::pair<std::string, std::string>> query;
        std::string body;
        std::string want;
    } cases[] = {
        {{{"id", "a1"}}, "b2", "a1"},          {{}, "  a1 \n", "a1"}, {{{"id", ""}}, "\ta1\r\n", "a1"},
        {{{"id", "x"}, {"id", "y"}}, "", "x"}, {{}, "", ""},
    };
    for (const auto& c : cases) {
        Request r = get("/api/select");
        r.query = c.query;
        r.body = c.body;
        // The body is streamed into the failure message so that a failing row identifies itself.
        EXPECT_EQ(reqID(r), c.want) << c.body;
    }
}

TEST(UiRouting, ExactPathsOnlyAndTheRootAnswersTheRest) {
    std::string hit;
    const RouteTable routes = {
        {"/", handleRoot},
        {"/api/state",
         [&](const Request&, Response& res) {
             hit = "state";
             writeJSONc(res, json::Sorted{});
         }},
    };
    // Every method reaches the same handler, so the table matches on path alone.
    for (const char* method : {"GET", "POST", "DELETE", "PUT"}) {
        hit.clear();
        Request r = get("/api/state");
        r.method = method;
        Response res;
        dispatch(routes, r, res);
        EXPECT_EQ(hit, "state") << method;
    }
    // Each path differs from a registered one by a suffix, a trailing slash, letter case, a
    // missing letter or a doubled slash. None may reach the state handler, and every one gets the
    // same plain-text 404.
    for (const char* path : {"/index.html", "/api/state/", "/API/state", "/api/stat", "//"}) {
        hit.clear();
        Response res;
        dispatch(routes, get(path), res);
        EXPECT_EQ(hit, "") << path;
        EXPECT_EQ(res.status, 404) << path;
        EXPECT_EQ(res.body, "404 page not found\n") << path;
        EXPECT_EQ(res.header("Content-Type"), "text/plain; charset=utf-8") << path;
    }
    Response page;
    // Only the exact root path serves uiPage() as UTF-8 HTML with status 200.
    dispatch(routes, get("/"), page);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.body, std::string(uiPage()));
}

TEST(CallerCheck, OnlyThePageItselfAndLocalProgramsPass) {
    // The Host and any Origin must name this port, so the 9301 and 8080 rows fail on the port
    // alone.
    const int port = 9300;
    const struct {
        http::Headers headers;
        bool allowed;
    } cases[] = {
        // curl and the command line: a loopback Host and nothing else
        {{{"Host", "127.0.0.1:9300"}}, true},
        {{{"Host", "localhost:9300"}}, true},
        // the page: its own origin, same-origin fetches, the typed-in address
        {{{"Host", "127.0.0.1:9300"}, {"Origin", "http://127.0.0.1:9300"}, {"Sec-Fetch-Site", "same-origin"}}, true},
        {{{"Host", "localhost:9300"}, {"Origin", "http://localhost:9300"}}, true},
        {{{"host", "127.0.0.1:9300"}, {"sec-fetch-site", "none"}}, true},
        // another port, a rebinding name, no Host at all
        {{{"Host", "127.0.0.1:9301"}}, false},
        {{{"Host", "127.0.0.1"}}, false},
        {{{"Host", "evil.example:9300"}}, false},
        {{{"Host", "127.0.0.1.nip.io:9300"}}, false},
        {{}, false},
        // other web origins, including other loopback ports (same site)
        {{{"Host", "127.0.0.1:9300"}, {"Origin", "http://evil.example"}}, false},
        {{{"Host", "127.0.0.1:9300"}, {"Origin", "http://127.0.0.1:8080"}}, false},
        {{{"Host", "127.0.0.1:9300"}, {"Origin", "http://localhost:9300"}}, false},
        {{{"Host", "127.0.0.1:9300"}, {"Origin", "null"}}, false},
        {{{"Host", "127.0.0.1:9300"}, {"Sec-Fetch-Site", "cross-site"}}, false},
        {{{"Host", "127.0.0.1:9300"}, {"Sec-Fetch-Site", "same-site"}}, false},
    };
    for (const auto& c : cases) {
        Request r = get("/api/import", c.headers);
        std::string shown;
        // The headers are flattened into one line so that a failing row names itself.
        for (const auto& [k, v] : c.headers) shown += k + ": " + v + "; ";
        EXPECT_EQ(callerAllowed(r, port), c.allowed) << shown;
    }
}

TEST(CallerCheck, ARefusedCallerRunsNoRouteAndEveryReplyIsMarked) {
    // The handler counts its runs here, which lets the test prove that a refused request never
    // reached it.
    std::atomic<int> ran{0};
    const RouteTable routes = {
        {"/", handleRoot},
        {"/api/import",
         [&](const Request&, Response& res) {
             ++ran;
             writeJSONc(res, json::Sorted{{"ok", true}});
         }},
    };
    Request foreign = get("/api/import", {{"Host", "127.0.0.1:9300"}, {"Origin", "http://evil.example"}});
    foreign.method = "POST";
    // respond runs the caller check before dispatch, so this POST with a foreign Origin gets 403
    // "forbidden" and the counter stays at zero.
    const Response refused = respond(routes, foreign, 9300);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, "forbidden\n");

    // A plain loopback caller does reach the handler, which raises the count to one.
    const Response ok = respond(routes, get("/api/import", {{"Host", "127.0.0.1:9300"}}), 9300);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(ok.status, 200);

    const Response missing = respond(routes, get("/nope", {{"Host", "127.0.0.1:9300"}}), 9300);
    // Refused, handled and unmatched replies all carry no-store and nosniff. None of them carries
    // a Content-Security-Policy; only the page reply below does.
    for (const Response* r : {&refused, &ok, &missing}) {
        EXPECT_EQ(r->header("Cache-Control"), "no-store");
        EXPECT_EQ(r->header("X-Content-Type-Options"), "nosniff");
        EXPECT_FALSE(r->header("Content-Security-Policy"));
    }
    const Response page = respond(routes, get("/", {{"Host", "127.0.0.1:9300"}}), 9300);
    EXPECT_EQ(page.header("Content-Security-Policy"), std::string(pageContentSecurityPolicy()));
    EXPECT_EQ(page.header("Cache-Control"), "no-store");
}

// The policy allows exactly the page's inline blocks, by the hash a browser
// computes over their text, and nothing from elsewhere.
TEST(PagePolicy, AllowsThePagesOwnBlocksAndNothingElse) {
    const std::string page(uiPage());
    const std::string policy(pageContentSecurityPolicy());
    // blockHash takes the text between the first opening tag and the first closing tag. The skip
    // is the tag length plus 2 for the angle brackets, so for "script" the text starts at open +
    // 8. It hashes that text with sha256, encodes it in standard base64 and wraps it as a quoted
    // 'sha256-…' source.
    const auto blockHash = [&](const std::string& tag) {
        const auto open = page.find("<" + tag + ">");
        const auto close = page.find("</" + tag + ">");
        EXPECT_NE(open, std::string::npos) << tag;
        const std::string body = page.substr(open + tag.size() + 2, close - open - tag.size() - 2);
        return "'sha256-" + text::base64Encode(crypto::sha256(body), text::B64::std) + "'";
    };
    EXPECT_NE(policy.find("script-src " + blockHash("script") + ";"), std::string::npos) << policy;
    EXPECT_NE(policy.find("style-src " + blockHash("style") + ";"), std::string::npos) << policy;
    // rfind with position 0 matches only at the start, so the policy must begin with default-src
    // 'none'.
    EXPECT_EQ(policy.rfind("default-src 'none';", 0), 0U) << policy;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_NE(policy.find("connect-src 'self'"), std::string::npos);
    // No directive may carry an unsafe-* keyword.
    EXPECT_EQ(policy.find("unsafe"), std::string::npos);
    EXPECT_NE(policy.find("img-src 'self' data: blob:;"), std::string::npos);  // avatar crop
    // The policy may not name any http or https source at all.
    EXPECT_EQ(policy.find("http"), std::string::npos);
    EXPECT_EQ(page.find("\r"), std::string::npos);  // so the hash above is the browser's
}
