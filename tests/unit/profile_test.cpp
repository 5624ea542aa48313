/*
 * Tests the handlers that relay the signed-in account's profile, orders, profile-save and refund
 * calls to the service, along with the payment URL builder, the named-page routes and the browser
 * guard. PassThroughTest starts a FakeService on a loopback address and sets the extra-CA variable
 * to its certificate and TUNLET_SERVER to its host, so handler calls reach it. signIn stores a
 * login whose username and profile UUID become the u and k query keys. Each test scripts replies
 * with service.reply, then checks both the UI response and the log in service.requests().
 * OpenedPages swaps in a URL opener that only records, so no page is really opened.
 */
#include "profile.h"

#include <gtest/gtest.h>

#include "browser.h"
#include "buildinfo.h"
#include "fakes/service/fake_service.h"
#include "store.h"
#include "support/env.h"
#include "support/scratch.h"
#include "uilinks.h"

using namespace vpn;
using namespace vpn::test;

namespace {

// The UUID holds a space and a slash, so tests can see it form-escaped as k=uu+id%2F1 in queries
// and kept raw inside JSON bodies.
Profile node() {
    Profile p;
    p.Name = "东京";
    p.Server = "n.example";
    p.UUID = "uu id/1";
    return p;
}

// Query pairs keep the order given, which later shows up in the forwarded query string; body
// defaults to empty.
ui::Request request(std::string method, std::vector<std::pair<std::string, std::string>> query = {},
                    std::string body = {}) {
    ui::Request r;
    r.method = std::move(method);
    r.query = std::move(query);
    r.body = std::move(body);
    return r;
}

// Records what would open in the browser instead of opening it.
class OpenedPages {
public:
    OpenedPages() {
        // Keeps the opener that setUrlOpener returns so the destructor can put it back; the lambda
        // captures this, so the object must outlive every call it watches.
        previous_ = setUrlOpener([this](const std::string& url) { urls.push_back(url); });
    }
    ~OpenedPages() { setUrlOpener(previous_); }
    // Every URL handed to the opener, in call order; tests clear it between cases.
    std::vector<std::string> urls;

private:
    UrlOpener previous_;
};

// The stand-in service on its own address as the built-in service.
class PassThroughTest : public ::testing::Test {
protected:
    // The environment is set only after start, and held in optionals so each ScopedEnv can be
    // built here; members die in reverse order, so both variables are restored before the service
    // and the scratch directory go.
    void SetUp() override {
        service.start(kHost, 8443);
        ca.emplace(build::kExtraCAEnv, service.caPemPath());
        server.emplace("TUNLET_SERVER", kHost);
    }
    // The saved server address differs from kHost, yet calls still reach the fake, because a
    // non-empty TUNLET_SERVER wins over the login's address (see accountFor in service_test).
    void signIn() { ASSERT_TRUE(saveLogin("other.example", "alice b", "pw", node())); }

    // A different loopback address from the ones in the other tests.
    static constexpr const char* kHost = "127.0.5.2";
    ScratchDataDir scratch;
    FakeService service;
    std::optional<ScopedEnv> ca;
    std::optional<ScopedEnv> server;
};

}  // namespace

// No login is saved in the fresh scratch directory: the two read handlers answer 200 with an empty
// shape, the two write handlers 401 with fixed text, and the final check shows none of them
// contacted the service.
TEST_F(PassThroughTest, SignedOutAnswersWithoutCallingTheService) {
    const struct {
        void (*handler)(const ui::Request&, ui::Response&, http::Client&);
        int status;
        std::string body;
    } cases[] = {
        {handleProfile, 200, "{\"loggedIn\":false}\n"},
        {handleOrders, 200, "{\"orders\":[]}\n"},
        {handleProfileSave, 401, "未登录\n"},
        {handleRefund, 401, "未登录\n"},
    };
    for (const auto& c : cases) {
        ui::Response res;
        // Every case gets a POST with body "{}", so a refusal can only come from the missing
        // login, not from a bad body.
        c.handler(request("POST", {}, "{}"), res, http::systemClient());
        EXPECT_EQ(res.status, c.status) << c.body;
        EXPECT_EQ(res.body, c.body);
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(PassThroughTest, RepliesPassUnchangedAndFailuresKeepTheServicesStatus) {
    signIn();
    // The trailing space shows the body is passed on byte for byte, not parsed and re-encoded.
    const std::string profile = R"({"nickname":"A","avatar":"data:image/png;base64,AAAA"} )";
    service.reply("GET", "/profile/get", ScriptedReply(200, profile));
    ui::Response ok;
    handleProfile(request("GET"), ok);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.header("Content-Type"), "application/json");
    EXPECT_EQ(ok.body, profile);

    // On failure the status is kept, but the service's content type is replaced with text/plain;
    // charset=utf-8 and a newline is appended to the body.
    service.reply("GET", "/orders", ScriptedReply(500, "db down").withContentType("text/plain"));
    ui::Response failed;
    handleOrders(request("GET"), failed);
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(failed.body, "db down\n");

    const auto reqs = service.requests();
    ASSERT_EQ(reqs.size(), 2U);
    EXPECT_EQ(reqs[0].path, "/profile/get");
    // Form escaping: the space in "alice b" becomes + and the slash in the UUID becomes %2F.
    EXPECT_EQ(reqs[0].query, "u=alice+b&k=uu+id%2F1");
    EXPECT_EQ(reqs[1].path, "/orders");
    EXPECT_EQ(reqs[1].query, "u=alice+b&k=uu+id%2F1");
}

TEST_F(PassThroughTest, ProfileSaveSendsTheFourFieldsAndTheKeys) {
    signIn();
    service.reply("POST", "/profile/save", ScriptedReply(200, R"({"ok":true})"));
    ui::Response res;
    handleProfileSave(request("POST", {}, R"({"nickname":"<Ada>","extra":"x"})"), res);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, R"({"ok":true})");
    const auto reqs = service.requests();
    ASSERT_EQ(reqs.size(), 1U);
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].body,
              R"({"Avatar":"","Email":"","K":"uu id/1","Nickname":"\u003cAda\u003e","Phone":"","U":"alice b"})");

    // A non-string field, an empty body, a non-object, a null field and form text each get 400;
    // the count check after the loop shows none of them reached the service.
    for (const char* bad : {R"({"nickname":5})", "", "[]", R"({"phone":null})", "nickname=x"}) {
        ui::Response refused;
        handleProfileSave(request("POST", {}, bad), refused);
        EXPECT_EQ(refused.status, 400) << bad;
        EXPECT_EQ(refused.body, "bad request\n") << bad;
    }
    EXPECT_EQ(service.requests().size(), 1U);
}

TEST_F(PassThroughTest, RefundKeepsAnyStatusAndFollowsTheMethod) {
    signIn();
    service.reply("POST", "/pay/refund", ScriptedReply(409, R"({"ok":false,"error":"已超过退款期限"})"));
    service.reply("GET", "/pay/refund", ScriptedReply(200, R"({"ok":true,"refundable":12.5})"));
    ui::Response refused;
    // The order id holds & and =, which are escaped so they stay inside its value; order comes
    // before u and k in the forwarded query.
    handleRefund(request("POST", {{"order", "o 1&x=2"}}), refused);
    EXPECT_EQ(refused.status, 409);
    // Any status the service gives, here 409, is passed on with its JSON body and content type.
    EXPECT_EQ(refused.header("Content-Type"), "application/json");
    EXPECT_EQ(refused.body, R"({"ok":false,"error":"已超过退款期限"})");
    ui::Response viaGet;
    handleRefund(request("GET", {{"order", "o2"}}), viaGet);
    EXPECT_EQ(viaGet.status, 200);

    const auto reqs = service.requests();
    ASSERT_EQ(reqs.size(), 2U);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].query, "order=o+1%26x%3D2&u=alice+b&k=uu+id%2F1");
    // A refund POST sends everything in the query and an empty form-typed body.
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(reqs[0].body, "");
    EXPECT_EQ(reqs[1].method, "GET");
}

// No FakeService runs here; with nothing listening, each read handler answers 502 with its fixed
// connection-failure text.
TEST(PassThrough, NoReplyIsConnectionTrouble) {
    ScratchDataDir scratch;
    ScopedEnv server("TUNLET_SERVER", "127.0.5.3");  // nothing listens there
    ASSERT_TRUE(saveLogin("x", "alice", "pw", node()));
    for (auto* handler : {handleProfile, handleOrders, handleRefund}) {
        ui::Response res;
        handler(request("GET"), res, http::systemClient());
        EXPECT_EQ(res.status, 502);
        EXPECT_EQ(res.body, "连不上服务器\n");
    }
}

// An empty plan becomes std, any period other than exactly "y" (including "Y" and "yearly")
// becomes m, and every value is form-escaped, so a plan holding "&account=" cannot add a second
// account parameter.
TEST(Payment, PlanPeriodAndAccountAreEscapedValues) {
    const std::string host = build::kWebHost;
    const struct {
        std::string plan, period, account, url;
    } cases[] = {
        {"", "", "", "https://" + host + "/pay?plan=std&period=m&account="},
        {"pro", "y", "alice b", "https://" + host + "/pay?plan=pro&period=y&account=alice+b"},
        {"gem", "Y", "a&b", "https://" + host + "/pay?plan=gem&period=m&account=a%26b"},
        {"std&account=mallory", "yearly", "alice",
         "https://" + host + "/pay?plan=std%26account%3Dmallory&period=m&account=alice"},
    };
    for (const auto& c : cases) EXPECT_EQ(paymentURL(c.plan, c.period, c.account), c.url) << c.plan;
}

TEST(Payment, OpensTheSelectedAccountsPage) {
    ScratchDataDir scratch;
    OpenedPages pages;
    ui::Response anonymous;
    // Called before any login is saved, so the account value is empty.
    handlePayOpen(request("POST", {{"plan", "trial1"}}), anonymous);
    ASSERT_TRUE(saveLogin("x", "bob", "pw", node()));
    ui::Response res;
    handlePayOpen(request("POST", {{"plan", "diamond"}, {"period", "y"}}), res);

    const std::string host = build::kWebHost;
    ASSERT_EQ(pages.urls.size(), 2U);
    EXPECT_EQ(pages.urls[0], "https://" + host + "/pay?plan=trial1&period=m&account=");
    EXPECT_EQ(pages.urls[1], "https://" + host + "/pay?plan=diamond&period=y&account=bob");
    EXPECT_EQ(res.body,
              "{\"ok\":true,\"url\":\"https://" + host + "/pay?plan=diamond\\u0026period=y\\u0026account=bob\"}\n");
}

// Only the exact names "ms" and "download" map to pages; the match is case-sensitive, and unknown
// names or full URLs open nothing yet still answer ok.
TEST(PageRoutes, OpenOnlyTheNamedPages) {
    OpenedPages pages;
    const std::string download = std::string("https://") + build::kWebHost + "/#platforms";
    const std::string vendor = std::string("https://") + build::kVendorWebHost + "/en-us/wdsi/filesubmission";
    const struct {
        std::string p;
        std::vector<std::string> opened;
    } cases[] = {{"ms", {vendor}}, {"download", {download}}, {"MS", {}}, {"", {}}, {"https://evil.example", {}}};
    for (const auto& c : cases) {
        pages.urls.clear();
        ui::Response res;
        ui::handleOpenPage(request("POST", {{"p", c.p}}), res);
        EXPECT_EQ(res.body, "{\"ok\":true}\n") << c.p;
        EXPECT_EQ(pages.urls, c.opened) << c.p;
    }
    pages.urls.clear();
    ui::Response res;
    // The manual route opens the same download page as p=download.
    ui::handleManualOpen(request("POST"), res);
    EXPECT_EQ(pages.urls, std::vector<std::string>{download});
    EXPECT_EQ(res.body, "{\"ok\":true}\n");
}

// isWebURL accepts http and https in any letter case, including a loopback callback with a port.
TEST(Browser, OnlyWebAddressesAreHandedOver) {
    OpenedPages pages;
    for (const char* url : {"https://a.example/x?y=1", "HTTP://a.example", "http://127.0.0.1:8611/callback"}) {
        EXPECT_TRUE(isWebURL(url)) << url;
    }
    // Other schemes, a missing colon, empty text, embedded spaces or newlines, a leading dash and
    // look-alike schemes are refused, and openBrowser hands none of them to the opener.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ms-settings:", "https//x", "",
                            "https://a.example/ x", "https://a.example/\n", "-https://x", "httpx://a"}) {
        EXPECT_FALSE(isWebURL(url)) << url;
        openBrowser(url);
    }
    EXPECT_TRUE(pages.urls.empty());
    openBrowser("https://ok.example/");
    EXPECT_EQ(pages.urls, std::vector<std::string>{"https://ok.example/"});
}
