/*
 * Tests the browser-based sign-in. It covers the PKCE and state helpers, the building of the
 * authorize URL, and how a callback is judged. It then runs oauthLogin end to end against a
 * FakeService reached through environment overrides. A scripted browser thread replays callback
 * queries with the flow's real state spliced in, and the test inspects the URL that was opened,
 * the pages returned, the requests the service saw and what was saved to the store. Every flow
 * test depends on the login code listening before it calls openBrowser, because that callback is
 * what starts the browser thread.
 */
#include "oauthlogin.h"

#include <gtest/gtest.h>

#include <thread>

#include "buildinfo.h"
#include "common/json.h"
#include "common/text.h"
#include "fakes/service/fake_service.h"
#include "platform/freeport.h"
#include "platform/httpserver.h"
#include "store.h"
#include "support/env.h"
#include "support/scratch.h"

using namespace vpn;
using namespace vpn::test;

namespace {

const std::string kProfileJson =
    R"({"v":1,"name":"东京","server":"n.example","sni":"s","reality_public":"k","short_id":"1","uuid":"u-1",)"
    R"("vless_port":443,"hy2_port":8443,"hy2_password":"p","obfs_password":"o"})";
const std::string kExchangeJson =
    R"({"profile":)" + kProfileJson +
    R"(,"account":"kestrel_42","trialExpiry":"2026-12-31T00:00:00Z","kestrelName":"Ada"})";
const std::string kConfigNoRedirect =
    R"({"client_id":"cid","authorize_url":"https://id.example/authorize","scope":"","trial_days":3})";

// The first value of `key` in a URL's query.
std::string queryValue(const std::string& url, const std::string& key) {
    // With no '?', find gives npos and npos + 1 wraps to 0, so the whole string is searched.
    // Values come back still percent-encoded, and a key with an empty value looks the same as a
    // missing key. Example: "x?a=1&b=2" with key "b" checks "a=1", then "b=2", and returns "2".
    const std::string query = url.substr(url.find('?') + 1);
    // The bound is <= rather than <, so a trailing empty pair after a final '&' is still checked.
    // The loop ends once at passes size.
    for (std::size_t at = 0; at <= query.size();) {
        const std::size_t end = std::min(query.find('&', at), query.size());
        const std::string pair = query.substr(at, end - at);
        if (pair.rfind(key + "=", 0) == 0) return pair.substr(key.size() + 1);
        at = end + 1;
    }
    return {};
}

// A status of -1 marks a transport failure, and body then holds the error text instead of a page.
struct CallbackReply {
    int status = 0;
    std::string body;
};

// Sends to deps.callbackPort directly rather than following redirect_uri. The authorize URL keeps
// the default redirect even when the test listens on a free port.
CallbackReply callBack(int port, const std::string& query) {
    http::Request r;
    r.url = "http://127.0.0.1:" + std::to_string(port) + "/callback" + (query.empty() ? "" : "?" + query);
    r.timeout = std::chrono::seconds(5);
    auto reply = http::systemClient().send(r);
    if (!reply) return {-1, reply.error().text};
    return {reply->status, reply->body};
}

// The stand-in identity service and browser: the operator's endpoints on
// their own loopback address, and a browser that follows the authorize
// address back to the callback with the queries the test scripts.
class OAuthFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // TUNLET_SERVER and the extra-CA variable point the login code at this service on kHost
        // and make it trust the service's certificate.
        service.start(kHost, 8443);
        ca.emplace(build::kExtraCAEnv, service.caPemPath());
        server.emplace("TUNLET_SERVER", kHost);
        deps.callbackPort = platform::freeLoopbackPort();
        deps.wait = std::chrono::seconds(20);
        // The slot is read inside openBrowser, so the test records what currentAuthURL holds
        // during the wait, not after the flow ends.
        deps.openBrowser = [this](const std::string& url) {
            opened = url;
            slotWhileWaiting = currentAuthURL();
            const std::string state = queryValue(url, "state");
            browser = std::thread([this, state] {
                for (const auto& q : callbacks) {
                    std::string query = q;
                    const auto mark = query.find("STATE");
                    // Only the first "STATE" is replaced. The length 5 is the length of that
                    // marker.
                    if (mark != std::string::npos) query.replace(mark, 5, state);
                    // pages is filled from the browser thread and may only be read after browser
                    // is joined.
                    pages.push_back(callBack(deps.callbackPort, query));
                }
            });
        };
    }
    void TearDown() override {
        // Joining here keeps a test that stops early on a failed ASSERT from destroying a joinable
        // thread, which would call std::terminate.
        if (browser.joinable()) browser.join();
    }

    static constexpr const char* kHost = "127.0.5.1";
    ScratchDataDir scratch;
    FakeService service;
    std::optional<ScopedEnv> ca;
    std::optional<ScopedEnv> server;
    OAuthDeps deps;
    // Each entry is one callback query, replayed in order after the browser is "opened".
    std::vector<std::string> callbacks;  // "STATE" stands for the flow's state
    std::vector<CallbackReply> pages;
    std::string opened;
    std::string slotWhileWaiting;
    std::thread browser;
};

}  // namespace

TEST(Pkce, MatchesTheWorkedExampleOfRfc7636) {
    const unsigned char octets[] = {116, 24,  223, 180, 151, 153, 224, 37,  79, 250, 96, 125, 216, 173, 187, 186,
                                    22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,  88,  83,  132, 141, 121};
    // Encoding 32 random bytes gives 43 URL-safe characters with no padding, which is the verifier
    // length checked below.
    const std::string verifier = b64url(std::string(reinterpret_cast<const char*>(octets), sizeof octets));
    EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(pkceChallenge(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

    auto pair = pkce();
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->verifier.size(), 43U);
    EXPECT_EQ(pair->challenge, pkceChallenge(pair->verifier));
    auto state = randB64(16);
    ASSERT_TRUE(state);
    // 16 bytes encode to ceil(16 * 4 / 3) = 22 characters when '=' padding is dropped.
    EXPECT_EQ(state->size(), 22U);
    EXPECT_EQ(state->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
}

TEST(OAuthURL, KeysInByteOrderAndAnEmptyScopeKept) {
    oauthConfig cfg;
    cfg.ClientID = "c id";
    cfg.AuthorizeURL = "https://id.example/oauth/authorize";
    cfg.RedirectURI = kDefaultRedirectURI;
    // Keys come out sorted, a space becomes '+', ':' and '/' in the redirect are percent-encoded,
    // and an empty scope still appears as "scope=".
    EXPECT_EQ(authorizeURL(cfg, "E9Mel", "st-1"),
              "https://id.example/oauth/authorize?client_id=c+id&code_challenge=E9Mel&code_challenge_method=S256&"
              "redirect_uri=http%3A%2F%2F127.0.0.1%3A8611%2Fcallback&response_type=code&scope=&state=st-1");
}

TEST(OAuthCallback, TheStateIsComparedFirst) {
    // result is an optional of a Result. nullopt means the callback decided nothing and the wait
    // goes on, while a value is either the code or a final error.
    const struct {
        std::vector<std::pair<std::string, std::string>> query;
        std::string headline;
        std::optional<std::string> code;
        std::optional<std::string> error;
    } cases[] = {
        {{{"state", "S"}, {"code", "c1"}}, "授权成功 ✓", "c1", std::nullopt},
        {{{"state", "S"}, {"code", "c1"}, {"error", "access_denied"}},
         "授权被拒绝",
         std::nullopt,
         "青隼授权被拒绝: access_denied"},
        {{{"state", "S"}}, "未收到授权码", std::nullopt, "未收到授权码"},
        {{{"state", "S"}, {"code", ""}}, "未收到授权码", std::nullopt, "未收到授权码"},
        // no state, a wrong one, or a refusal without the state: nothing decided
        {{}, "校验失败", std::nullopt, std::nullopt},
        {{{"state", "T"}, {"code", "c1"}}, "校验失败", std::nullopt, std::nullopt},
        {{{"error", "access_denied"}}, "校验失败", std::nullopt, std::nullopt},
        {{{"state", ""}, {"code", "c1"}}, "校验失败", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        httpd::Request req;
        req.path = "/callback";
        req.query = c.query;
        // The case table shows the order of checks: any missing, empty or mismatched state rejects
        // the callback whatever else it carries. With a matching state, an error wins over a code,
        // and a missing or empty code is itself an error.
        const CallbackDecision d = decideCallback(req, "S");
        EXPECT_EQ(d.headline, c.headline);
        if (!c.code && !c.error) {
            EXPECT_FALSE(d.result) << c.headline;
            EXPECT_EQ(d.line, "state 不匹配，可能存在安全风险，请重试。");
            continue;
        }
        ASSERT_TRUE(d.result) << c.headline;
        if (c.code) {
            ASSERT_TRUE(*d.result);
            EXPECT_EQ(**d.result, *c.code);
        } else {
            ASSERT_FALSE(*d.result);
            EXPECT_EQ(d.result->error().text, *c.error);
        }
    }
    const std::string page = callbackPage("授权成功 ✓", "line");
    EXPECT_NE(page.find("<title>青隼ID登录</title>"), std::string::npos);
    EXPECT_NE(page.find("#0A0E14"), std::string::npos);
    EXPECT_NE(page.find("授权成功 ✓"), std::string::npos);
}

TEST_F(OAuthFlowTest, DefaultRedirectGoesToTheBrowserAndTheExchange) {
    service.reply("GET", "/oauth/config", ScriptedReply(200, kConfigNoRedirect));
    service.reply("POST", "/oauth/exchange", ScriptedReply(200, kExchangeJson));
    callbacks = {"state=STATE&code=the-code"};

    auto outcome = oauthLogin(deps);
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_EQ(outcome->node, "东京");
    EXPECT_EQ(outcome->account, "kestrel_42");
    EXPECT_EQ(outcome->trialExpiry, "2026-12-31T00:00:00Z");
    EXPECT_EQ(outcome->kestrelName, "Ada");

    // The config has no redirect_uri, so the default is used even though the listener sits on
    // deps.callbackPort.
    EXPECT_EQ(queryValue(opened, "redirect_uri"), "http%3A%2F%2F127.0.0.1%3A8611%2Fcallback");
    EXPECT_EQ(slotWhileWaiting, opened);
    // The URL is published for the length of the wait and cleared once the flow finishes.
    EXPECT_EQ(currentAuthURL(), "");
    browser.join();
    ASSERT_EQ(pages.size(), 1U);
    EXPECT_NE(pages[0].body.find("授权成功 ✓"), std::string::npos);

    const auto reqs = service.requests();
    // Exactly one config GET followed by one exchange POST.
    ASSERT_EQ(reqs.size(), 2U);
    EXPECT_EQ(reqs[1].path, "/oauth/exchange");
    EXPECT_EQ(reqs[1].header("Content-Type"), "application/json");
    auto sent = json::parse(reqs[1].body);
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)["code"], "the-code");
    EXPECT_EQ((*sent)["redirect_uri"], kDefaultRedirectURI);
    // The exchange carries the verifier whose challenge was placed in the authorize URL, which
    // ties both halves of PKCE to one pair.
    EXPECT_EQ(pkceChallenge((*sent)["code_verifier"].get<std::string>()), queryValue(opened, "code_challenge"));

    const auto entry = selectedLoginNode();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Username, "kestrel_42");
    // The saved address is the TUNLET_SERVER value, not the profile's own server field, and no
    // password is stored.
    EXPECT_EQ(entry->ServerAddr, kHost);
    EXPECT_EQ(entry->Password, "");
    EXPECT_EQ(entry->profile.UUID, "u-1");
}

TEST_F(OAuthFlowTest, CallbacksWithoutTheStateDoNotEndTheWait) {
    service.reply("GET", "/oauth/config",
                  ScriptedReply(200, R"({"client_id":"c","authorize_url":"https://id.example/a",)"
                                     R"("redirect_uri":"http://127.0.0.1:8611/cb2"})"));
    service.reply("POST", "/oauth/exchange", ScriptedReply(200, kExchangeJson));
    // The first three queries lack a valid state and must each get the mismatch page while the
    // wait continues. The fifth may arrive after the listener has closed, so only four pages are
    // required.
    callbacks = {"", "state=forged&code=evil", "error=access_denied", "state=STATE&code=good",
                 "state=STATE&code=second"};

    auto outcome = oauthLogin(deps);
    ASSERT_TRUE(outcome) << outcome.error().text;
    browser.join();
    ASSERT_GE(pages.size(), 4U);
    for (int i = 0; i < 3; ++i) EXPECT_NE(pages[i].body.find("校验失败"), std::string::npos) << i;
    EXPECT_NE(pages[3].body.find("授权成功"), std::string::npos);

    const auto reqs = service.requests();
    ASSERT_EQ(reqs.size(), 2U);
    auto sent = json::parse(reqs[1].body);
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)["code"], "good");
    // A redirect_uri taken from the config is passed unchanged to the exchange.
    EXPECT_EQ((*sent)["redirect_uri"], "http://127.0.0.1:8611/cb2");
}

TEST_F(OAuthFlowTest, ARefusalEndsTheFlowAndSavesNothing) {
    service.reply("GET", "/oauth/config", ScriptedReply(200, kConfigNoRedirect));
    callbacks = {"state=STATE&error=access_denied&code=x"};
    auto outcome = oauthLogin(deps);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, "青隼授权被拒绝: access_denied");
    // Only the config request was made, so a refusal never reaches the exchange.
    EXPECT_EQ(service.requests().size(), 1U);
    EXPECT_TRUE(loadStore().Servers.empty());
}

TEST_F(OAuthFlowTest, ARefusedExchangeGivesTheServicesText) {
    service.reply("GET", "/oauth/config", ScriptedReply(200, kConfigNoRedirect));
    service.reply("POST", "/oauth/exchange",
                  ScriptedReply(403, "  该青隼账号已被封禁\n").withContentType("text/plain; charset=utf-8"));
    callbacks = {"state=STATE&code=c"};
    auto outcome = oauthLogin(deps);
    ASSERT_FALSE(outcome);
    // The text/plain body of the failed exchange becomes the error, with its surrounding spaces
    // and newline trimmed.
    EXPECT_EQ(outcome.error().text, "该青隼账号已被封禁");
    EXPECT_TRUE(loadStore().Servers.empty());
}

TEST_F(OAuthFlowTest, ExchangeRepliesThatAreNotALogin) {
    service.reply("GET", "/oauth/config", ScriptedReply(200, kConfigNoRedirect));
    const struct {
        std::string body;
        std::string error;
    } cases[] = {
        {"not json", "解析服务器返回失败: "},
        {R"({"profile":{"server":"n.example"},"account":"a"})", "服务器返回的配置无效"},
        {R"({"profile":{"server":"n","uuid":"u"},"account":7})", "解析服务器返回失败: "},
    };
    for (const auto& c : cases) {
        // replyOnce scripts one exchange per case while the config reply stays in place for every
        // run.
        service.replyOnce("POST", "/oauth/exchange", ScriptedReply(200, c.body));
        callbacks = {"state=STATE&code=c"};
        auto outcome = oauthLogin(deps);
        // Each run starts a new browser thread in openBrowser, and assigning to a still-joinable
        // std::thread would terminate. The join is therefore needed before the next iteration.
        browser.join();
        ASSERT_FALSE(outcome) << c.body;
        // Only the prefix is compared because parse errors append the parser's own message.
        EXPECT_EQ(outcome.error().text.substr(0, c.error.size()), c.error) << outcome.error().text;
    }
    EXPECT_TRUE(loadStore().Servers.empty());
}

TEST_F(OAuthFlowTest, SettingsTheFlowCannotUse) {
    const struct {
        ScriptedReply reply;
        std::string error;
    } cases[] = {
        {ScriptedReply(404, "no"), "服务器未启用青隼登录 (HTTP 404)"},
        {ScriptedReply(200, "{"), "解析登录配置失败: "},
        {ScriptedReply(200, R"({"client_id":"c","authorize_url":5})"), "解析登录配置失败: "},
        {ScriptedReply(200, R"({"authorize_url":"https://id.example/a"})"), "服务器返回的青隼登录配置无效"},
        {ScriptedReply(200, R"({"client_id":"c"})"), "服务器返回的青隼登录配置无效"},
        // never handed to the browser: not a page over TLS
        {ScriptedReply(200, R"({"client_id":"c","authorize_url":"http://id.example/a"})"),
         "服务器返回的青隼登录配置无效"},
        {ScriptedReply(200, R"({"client_id":"c","authorize_url":"file:///etc/passwd"})"),
         "服务器返回的青隼登录配置无效"},
    };
    for (const auto& c : cases) {
        service.replyOnce("GET", "/oauth/config", c.reply);
        auto outcome = oauthLogin(deps);
        ASSERT_FALSE(outcome) << c.error;
        EXPECT_EQ(outcome.error().text.substr(0, c.error.size()), c.error) << outcome.error().text;
    }
    // No case reached openBrowser, so no browser thread was started and none needs joining.
    EXPECT_EQ(opened, "");
}

TEST_F(OAuthFlowTest, ABusyCallbackPortFailsAtOnce) {
    service.reply("GET", "/oauth/config", ScriptedReply(200, kConfigNoRedirect));
    // Taking the port first makes the listen inside oauthLogin fail. The empty opened shows that
    // the failure comes before the browser is opened.
    auto holder = httpd::listen("127.0.0.1", deps.callbackPort);
    ASSERT_TRUE(holder);
    auto outcome = oauthLogin(deps);
    ASSERT_FALSE(outcome);
    const std::string want = "无法监听本机回调端口 8611(可能被占用): ";
    EXPECT_EQ(outcome.error().text.substr(0, want.size()), want) << outcome.error().text;
    EXPECT_EQ(opened, "");
}

// Waits on the real callback port; the only test that does.
TEST_F(OAuthFlowTest, NoCallbackTimesOutAndFreesTheCallbackPort) {
    service.reply("GET", "/oauth/config", ScriptedReply(200, kConfigNoRedirect));
    deps.callbackPort = kCallbackPort;
    // No callbacks are scripted, so the browser thread ends at once and only the 300 ms limit can
    // end the wait.
    deps.wait = std::chrono::milliseconds(300);
    auto outcome = oauthLogin(deps);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, "授权超时，请重试");
    EXPECT_NE(slotWhileWaiting, "");
    EXPECT_EQ(currentAuthURL(), "");
    // A successful listen shows that the timed-out flow closed its listener.
    auto again = httpd::listen("127.0.0.1", kCallbackPort);
    EXPECT_TRUE(again) << again.error().text;
}
