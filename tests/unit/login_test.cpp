#include <gtest/gtest.h>

#include <map>

#include "buildinfo.h"
#include "fakes/service/fake_service.h"
#include "login.h"
#include "support/env.h"
#include "support/scratch.h"
#include "support/scripted_http.h"

using namespace vpn;
using namespace vpn::test;

namespace {

const std::string kProfileJson =
    R"({"v":1,"name":"东京","server":"n.example","sni":"s","reality_public":"k","short_id":"1","uuid":"u-1",)"
    R"("vless_port":443,"hy2_port":8443,"hy2_password":"p","obfs_password":"o"})";

// A stand-in service on the login port of a loopback address of each test's
// own (tests run in parallel processes).
class LoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const std::map<std::string, std::string> hosts = {
            {"SendsCredentialsAndReturnsTheProfile", "127.0.0.31"},
            {"ServiceAnswersBecomeTheirMessages", "127.0.0.36"},
            {"CommandRecordsTheEntryOnlyOnSuccess", "127.0.0.37"},
        };
        host = hosts.at(::testing::UnitTest::GetInstance()->current_test_info()->name());
        service.start(host, 8443);
        ca.emplace(build::kExtraCAEnv, service.caPemPath());
    }
    std::string host;
    ScratchDataDir scratch;
    FakeService service;
    std::optional<ScopedEnv> ca;
};

}  // namespace

TEST_F(LoginTest, SendsCredentialsAndReturnsTheProfile) {
    service.reply("POST", "/auth", ScriptedReply(200, kProfileJson));
    auto p = loginFetch(" " + host + " ", "alice", "pa\"ss<");
    ASSERT_TRUE(p) << p.error().text;
    EXPECT_EQ(p->Name, "东京");
    EXPECT_EQ(p->UUID, "u-1");
    const auto reqs = service.requests();
    ASSERT_EQ(reqs.size(), 1U);
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].body, R"({"password":"pa\"ss\u003c","username":"alice"})");
}

TEST_F(LoginTest, ServiceAnswersBecomeTheirMessages) {
    const struct {
        ScriptedReply reply;
        std::string error;
    } cases[] = {
        {ScriptedReply(401, "nope"), "账号或密码错误"},
        {ScriptedReply(500, "  账号已停用 \n"), "登录失败: 账号已停用"},
        {ScriptedReply(200, R"({"server":"n.example","name":"x"})"), "服务器返回无效配置"},
        {ScriptedReply(200, "not json"), "服务器返回解析失败: "},
        {ScriptedReply(200, R"({"server":"n","uuid":"u","vless_port":"443"})"), "服务器返回解析失败: "},
    };
    for (const auto& c : cases) {
        service.replyOnce("POST", "/auth", c.reply);
        auto p = loginFetch(host, "a", "b");
        ASSERT_FALSE(p) << c.error;
        EXPECT_EQ(p.error().text.substr(0, c.error.size()), c.error) << p.error().text;
    }
}

TEST_F(LoginTest, CommandRecordsTheEntryOnlyOnSuccess) {
    service.replyOnce("POST", "/auth", ScriptedReply(401));
    EXPECT_FALSE(cmdLogin({"login", host, "alice", "bad"}));
    EXPECT_TRUE(loadStore().Servers.empty());

    service.reply("POST", "/auth", ScriptedReply(200, kProfileJson));
    ASSERT_TRUE(cmdLogin({"login", host, "alice", "good", "ignored"}));
    ASSERT_TRUE(cmdLogin({"login", host, "alice", "good2"}));
    const Store s = loadStore();
    ASSERT_EQ(s.Servers.size(), 1U);
    EXPECT_EQ(s.Servers[0].Username, "alice");
    EXPECT_EQ(s.Selected, s.Servers[0].ID);
    EXPECT_EQ(cmdLogin({"login", host, "alice"}).error().text, "用法: vpnclient login <服务器地址> <账号> <密码>");
}

TEST(Login, BlankHostFailsWithoutSending) {
    ScriptedHttpClient client([](const http::Request&) -> Result<http::Reply> { return http::Reply{200, {}, "{}"}; });
    auto p = loginFetch(" \t ", "a", "b", client);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().text, "请填写服务器地址");
    EXPECT_TRUE(client.sent().empty());
}

TEST(Login, AddressForms) {
    const struct {
        std::string host, url;
    } cases[] = {
        {" vpn.example ", "https://vpn.example:8443/auth"},
        {"203.0.113.7", "https://203.0.113.7:8443/auth"},
        {"2001:db8::1", "https://[2001:db8::1]:8443/auth"},
    };
    for (const auto& c : cases) {
        ScriptedHttpClient client([](const http::Request&) -> Result<http::Reply> { return http::Reply{401, {}, ""}; });
        (void)loginFetch(c.host, "a", "b", client);
        ASSERT_EQ(client.sent().size(), 1u) << c.host;
        EXPECT_EQ(client.sent()[0].url, c.url);
        EXPECT_EQ(client.sent()[0].timeout, std::chrono::seconds(10));
    }
}

TEST(Login, UnreachableServiceGetsTheTwoLanguageMessageCutShort) {
    const std::string longText(300, 'x');
    ScriptedHttpClient client([&](const http::Request&) -> Result<http::Reply> {
        return Error("  " + longText + "\n", ErrorKind::transport);
    });
    auto p = loginFetch("login.example", "a", "b", client);
    ASSERT_FALSE(p);
    const std::string cut = std::string(160, 'x') + "…";
    EXPECT_EQ(p.error().text,
              "连不上服务器 login.example 的登录端口 8443（" + cut +
                  "）。已自动回传诊断日志。常见原因：本机代理/DNS、运营商拦截 8443、或防火墙未放行。 Cannot reach "
                  "login.example:8443 (" + cut +
                  "). Diagnostics uploaded automatically. Check local proxy/DNS, ISP blocking of port 8443, or "
                  "firewall rules.");
}
