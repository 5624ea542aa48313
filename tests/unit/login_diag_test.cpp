#include <gtest/gtest.h>

#include <regex>

#include "buildinfo.h"
#include "fakes/service/fake_service.h"
#include "login_diag.h"
#include "support/env.h"
#include "support/scratch.h"

using namespace vpn;
using namespace vpn::test;

TEST(LoginDiag, ProxyPasswordsAreMasked) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://bob:s3cret@proxy.example:3128", "http://bob:***@proxy.example:3128"},
        {"http://bob@proxy.example:3128", "http://bob@proxy.example:3128"},
        {"socks5://u:p@h:1080/path@x", "socks5://u:***@h:1080/path@x"},
        {"proxy.example:3128", "proxy.example:3128"},
        {"localhost,.corp", "localhost,.corp"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(maskProxyPassword(in), want) << in;
}

TEST(LoginDiag, RemoteIPIsTheHostWithoutPort) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://svc.example:8443/oauth/config", "svc.example"},
        {"https://svc.example/oauth/config", "svc.example"},
        {"https://[2001:db8::1]:8443/x", "2001:db8::1"},
        {"", "?"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(remoteIP(in), want) << in;
}

TEST(LoginDiag, ProbeLinesArePaddedAndTimed) {
    const std::string ok = loginDiagProbe("tcp4 :8443", "h:8443", [] { return Result<std::string>("connected 1.2.3.4:5"); });
    EXPECT_TRUE(std::regex_match(ok, std::regex("tcp4 :8443 {16} target=h:8443 {36} OK\\(\\d+ms\\) connected 1\\.2\\.3\\.4:5\n")))
        << ok;
    const std::string fail = loginDiagProbe("x", "t", [] { return Result<std::string>(Error("boom")); });
    EXPECT_TRUE(std::regex_match(fail, std::regex("x {25} target=t {41} FAIL\\(\\d+ms\\) boom \\| \n"))) << fail;
}

TEST(LoginDiag, CommandOutputIsCutAndFailuresExplained) {
    auto many = loginDiagRun("sh", {"-c", "seq 1 50; echo oops >&2; exit 3"});
    ASSERT_EQ(many.size(), 40U);
    EXPECT_EQ(many.front(), "1");
    EXPECT_EQ(many.back(), "40");
    EXPECT_EQ(loginDiagRun("sh", {"-c", "printf 'a\\r\\nb'"}), (std::vector<std::string>{"a\r", "b"}));
    EXPECT_EQ(loginDiagRun("false", {}), (std::vector<std::string>{"(exit status 1)"}));
    auto missing = loginDiagRun("no-such-program-here", {});
    ASSERT_EQ(missing.size(), 1U);
    EXPECT_EQ(missing[0].front(), '(');
    EXPECT_NE(missing[0].find("no-such-program-here"), std::string::npos);
}

TEST(LoginDiag, ReportHasEveryBlockInOrder) {
    ScratchDataDir scratch;
    writeFile(scratch.dataDir() + "/client.log", std::string(20000 - 12288, 'a') + std::string(12288, 'z'));
    ScopedEnv proxy("HTTPS_PROXY", std::string("http://carol:hunter2@127.0.0.1:9"));
    const std::string r = collectLoginDiag("127.0.0.1", "friendlyDialErr", Error("dial failed", ErrorKind::transport));

    const std::string heads[] = {
        "=== Velmora-VPN PC 登录失败诊断 / PC login failure diagnostic ===\nversion=" + std::string(build::kVersion),
        "stage=friendlyDialErr server=127.0.0.1\nRAW_ERROR=dial failed\nRAW_ERROR_TYPE=",
        "\n----- 本机网络 / local network -----\n",
        "env HTTPS_PROXY  = http://carol:***@127.0.0.1:9\n",
        "DNS 127.0.0.1 -> 127.0.0.1\n",
        "\n----- 端口探测 / port probes -----\ntcp4 :8443",
        "tcp6 :8443",
        "tcp4 :443",
        "tls :8443",
        "\n----- HTTP 端点探测 / endpoint probes -----\nGET 443 oauth",
        "GET 8443 oauth",
        "\n----- Windows 网络配置 -----\nnetsh: (",
        "\n----- client.log 末尾 / tail -----\n" + std::string(12288, 'z') + "\n",
    };
    std::size_t at = 0;
    for (const auto& h : heads) {
        const auto found = r.find(h, at);
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << h << "\n---\n" << r;
        at = found + h.size();
    }
    EXPECT_EQ(r.find("hunter2"), std::string::npos);
    EXPECT_EQ(r.find("aaaa"), std::string::npos);
    EXPECT_EQ(r.find(" OK("), std::string::npos) << "nothing listens on the probed ports";
}

TEST(LoginDiag, UploadStopsAtTheFirstAcceptingAddress) {
    // The build's web host (the first address) is this stand-in in test builds.
    FakeService web;
    web.start("127.0.0.9", 9443);
    ScopedEnv ca(build::kExtraCAEnv, web.caPemPath());
    web.reply("POST", "/diag/upload", ScriptedReply(200));
    EXPECT_EQ(uploadLoginDiag("127.0.0.32", "report-one", http::systemClient()), 0);
    bool seen = false;
    for (const auto& q : web.requests()) {
        if (q.body != "report-one") continue;
        seen = true;
        EXPECT_EQ(q.query, "tag=pc-login-fail");
        EXPECT_EQ(q.header("Content-Type"), "text/plain; charset=utf-8");
    }
    EXPECT_TRUE(seen);
}

TEST(LoginDiag, UploadFallsBackToTheLoginPort) {
    FakeService login;
    login.start("127.0.0.33", 8443);
    ScopedEnv ca(build::kExtraCAEnv, login.caPemPath());
    login.reply("POST", "/diag/upload", ScriptedReply(200));
    // Nothing listens on the web host or on port 443 of this address.
    EXPECT_EQ(uploadLoginDiag("127.0.0.33", "report-two", http::systemClient()), 2);
    ASSERT_EQ(login.requests().size(), 1U);
    EXPECT_EQ(login.requests()[0].body, "report-two");
}

TEST(LoginDiag, OnlyTheFirstFailureStartsAReport) {
    // Other tests in this program may have started one already; either way a
    // second call never does.
    reportLoginDiag("127.0.0.34", "friendlyDialErr", Error("x", ErrorKind::transport));
    EXPECT_FALSE(reportLoginDiag("127.0.0.35", "friendlyDialErr", Error("y", ErrorKind::transport)));
}
