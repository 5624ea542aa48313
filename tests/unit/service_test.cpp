/*
 * Tests the service call helpers. accountFor chooses the host from the built-in server or the
 * saved login and copies username, UUID and status port into an Account, while statusPort supplies
 * 8443 for a zero port. statusQuery and accountQuery build form-escaped queries in a fixed key
 * order, serviceURL joins host, port, path and query, and fetchOK turns a reply into its body or
 * an error. The last test runs this whole chain against a FakeService and inspects what arrives.
 */
#include "service.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "buildinfo.h"
#include "fakes/service/fake_service.h"
#include "support/env.h"
#include "support/scripted_http.h"

using namespace vpn;
using namespace std::chrono_literals;

namespace {

// A saved login with a fixed username and UUID; updatePort 0 leaves the status port to its
// default.
SavedServer loginEntry(std::string serverAddr, std::int64_t updatePort = 0) {
    SavedServer s;
    s.ID = "id-1";
    s.ServerAddr = std::move(serverAddr);
    s.Username = "alice";
    s.Password = "pw";
    s.profile.Server = "node.example";
    s.profile.UUID = "7f3e9a2c-1b4d-4e8f-9a6b-0c2d4e6f8a1b";
    s.profile.UpdatePort = updatePort;
    return s;
}

}  // namespace

// A non-empty built-in server always wins over the login's address; the login's address is used
// only when the built-in one is empty; with no selected login the result is always the
// not-signed-in error; with both addresses empty it is the no-address error.
TEST(ServiceRules, AccountHostAndItsErrors) {
    const struct {
        std::string builtin;
        std::optional<SavedServer> selected;
        std::string host;   // expected on success
        std::string error;  // expected on failure
    } cases[] = {
        {"", loginEntry("login.example"), "login.example", ""},
        {"svc.example", loginEntry("login.example"), "svc.example", ""},
        {"svc.example", loginEntry(""), "svc.example", ""},
        {"", loginEntry(""), "", "无服务器地址"},
        {"svc.example", std::nullopt, "", "未登录"},
        {"", std::nullopt, "", "未登录"},
    };
    for (const auto& c : cases) {
        auto a = service::accountFor(c.builtin, c.selected);
        if (c.error.empty()) {
            // The streamed error text is evaluated only when the assertion fails.
            ASSERT_TRUE(a) << a.error().text;
            EXPECT_EQ(a->host, c.host);
            EXPECT_EQ(a->username, "alice");
            EXPECT_EQ(a->uuid, "7f3e9a2c-1b4d-4e8f-9a6b-0c2d4e6f8a1b");
        } else {
            ASSERT_FALSE(a) << c.builtin;
            EXPECT_EQ(a.error().text, c.error);
        }
    }
}

// Zero maps to 8443, any other port passes through, and accountFor runs the profile's UpdatePort
// through the same rule.
TEST(ServiceRules, StatusPortFallsBackTo8443) {
    EXPECT_EQ(service::statusPort(0), 8443);
    EXPECT_EQ(service::statusPort(9443), 9443);
    auto a = service::accountFor("", loginEntry("h", 10443));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->statusPort, 10443);
}

// The username mixes a space, +, @ and non-ASCII text: space becomes +, + becomes %2B, @ becomes
// %40 and each UTF-8 byte is percent-encoded in uppercase hex; unreserved characters such as _, -
// and ~ stay as they are.
TEST(ServiceRules, QueriesKeepTheirKeyOrderAndEscapeValues) {
    service::Account a;
    a.username = "li lei+vip@例";
    a.uuid = "7f3e9a2c-1b4d-4e8f-9a6b-0c2d4e6f8a1b";

    EXPECT_EQ(
        service::statusQuery(a, "AbC_12-xyz~Q", "1.1.148", true),
        "u=li+lei%2Bvip%40%E4%BE%8B&k=7f3e9a2c-1b4d-4e8f-9a6b-0c2d4e6f8a1b&d=AbC_12-xyz~Q&p=windows&v=1.1.148&l=en");
    // The last argument picks l=en when true and l=zh when false; keys keep the order u, k, d, p,
    // v, l rather than being sorted.
    EXPECT_EQ(service::statusQuery(a, "d", "2.0", false),
              "u=li+lei%2Bvip%40%E4%BE%8B&k=7f3e9a2c-1b4d-4e8f-9a6b-0c2d4e6f8a1b&d=d&p=windows&v=2.0&l=zh");
    EXPECT_EQ(service::accountQuery(a), "u=li+lei%2Bvip%40%E4%BE%8B&k=7f3e9a2c-1b4d-4e8f-9a6b-0c2d4e6f8a1b");
    // orderedQuery keeps the pairs in the order given and escapes & and = inside values.
    EXPECT_EQ(service::orderedQuery({{"order", "A&B=1"}, {"u", "x"}}), "order=A%26B%3D1&u=x");
}

TEST(ServiceRules, ServiceURLs) {
    EXPECT_EQ(service::serviceURL("svc.example", 8443, "/client/status", "u=a&k=b"),
              "https://svc.example:8443/client/status?u=a&k=b");
    EXPECT_EQ(service::serviceURL("203.0.113.7", 9443, "/auth"), "https://203.0.113.7:9443/auth");
    // An IPv6 literal is wrapped in brackets, and one already in brackets is not wrapped twice.
    EXPECT_EQ(service::serviceURL("2001:db8::1", 8443, "/auth"), "https://[2001:db8::1]:8443/auth");
    EXPECT_EQ(service::serviceURL("[2001:db8::1]", 8443, "/auth"), "https://[2001:db8::1]:8443/auth");
}

// Only status 200 yields the body; any other status becomes the error "HTTP <status>" that is not
// a transport error, and a transport error passes through with its text and kind.
TEST(ServiceRules, FetchOKPassesTheBodyOfA200Only) {
    const struct {
        Result<http::Reply> reply;
        std::string text;  // body, or error text
        bool ok;
        bool transport;
    } cases[] = {
        {http::Reply{200, {}, "{\"a\":1}"}, "{\"a\":1}", true, false},
        {http::Reply{503, {}, "busy"}, "HTTP 503", false, false},
        {http::Reply{401, {}, ""}, "HTTP 401", false, false},
        {Error("GET https://h:8443/x: Connection refused", ErrorKind::transport),
         "GET https://h:8443/x: Connection refused", false, true},
    };
    for (const auto& c : cases) {
        // Answers every request with the case's scripted result, captured by reference.
        test::ScriptedHttpClient client([&](const http::Request&) { return c.reply; });
        auto body = service::fetchOK(client, service::getRequest("https://h:8443/x", service::kNoticesTimeout));
        ASSERT_EQ(body.ok(), c.ok) << c.text;
        EXPECT_EQ(body.ok() ? *body : body.error().text, c.text);
        if (!body.ok()) {
            EXPECT_EQ(body.error().isTransport(), c.transport);
        }
    }
}

// The rules together on the wire: the stand-in sees the path and the exact
// query, and a POST carries nothing but its content type.
TEST(ServiceRules, CallsReachTheServiceAsBuilt) {
    test::FakeService svc;
    // No port is given here; the port the service reports is later passed as the update port, so
    // statusPort points at it.
    svc.start("127.0.0.20");
    test::ScopedEnv trust(build::kExtraCAEnv, svc.caPemPath());
    svc.reply("GET", "/client/status", test::ScriptedReply(200, R"({"enabled":true})"));
    svc.reply("POST", "/profile/save", test::ScriptedReply(500, "nope"));
    auto a = service::accountFor("", loginEntry("127.0.0.20", svc.port()));
    ASSERT_TRUE(a);

    const std::string statusURL = service::serviceURL(a->host, a->statusPort, "/client/status",
                                                      service::statusQuery(*a, "dev-1", "1.1.148", false));
    auto status = service::fetchOK(http::systemClient(), service::getRequest(statusURL, service::kStatusTimeout));
    const std::string saveURL = service::serviceURL(a->host, a->statusPort, "/profile/save");
    auto save = service::fetchOK(http::systemClient(),
                                 service::postRequest(saveURL, "application/json", "{}", service::kProfileSaveTimeout));

    ASSERT_TRUE(status) << status.error().text;
    EXPECT_EQ(*status, R"({"enabled":true})");
    ASSERT_FALSE(save);
    EXPECT_EQ(save.error().text, "HTTP 500");
    const auto seen = svc.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/client/status");
    // The false argument gave l=zh, and the keys arrive in statusQuery's order.
    EXPECT_EQ(seen[0].query, "u=alice&k=7f3e9a2c-1b4d-4e8f-9a6b-0c2d4e6f8a1b&d=dev-1&p=windows&v=1.1.148&l=zh");
    EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
    // The POST body arrives exactly as given, with its content type.
    EXPECT_EQ(seen[1].body, "{}");
}
