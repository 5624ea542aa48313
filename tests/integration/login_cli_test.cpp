/*
 * Runs the client's `login` command as a separate process against a fake HTTPS service and checks
 * its exit code, its printed messages and what it leaves in the data directory. The first test
 * plays scripted failure replies and then a good profile. The second test points login at an
 * address where nothing listens and checks the diagnostic report the client uploads to the web
 * host before it exits.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "buildinfo.h"
#include "fakes/service/fake_service.h"
#include "support/run.h"
#include "support/scratch.h"

using namespace vpn;
using namespace vpn::test;

namespace {

// A complete profile reply: the success message is built from its `server` and `name`, and `uuid`,
// ports and passwords make it a usable entry.
const std::string kProfileJson =
    R"({"v":1,"name":"大阪","server":"n.example","sni":"s","reality_public":"k","short_id":"1","uuid":"u-9",)"
    R"("vless_port":443,"hy2_port":8443,"hy2_password":"p","obfs_password":"o"})";

}  // namespace

TEST(LoginCommand, SuccessStoresOneEntryAndFailuresStoreNothing) {
    ScratchDataDir scratch;
    FakeService service;
    service.start("127.0.0.41", 8443);
    // The client gets the fake service's CA file through the build's extra-CA variable.
    const std::vector<std::pair<std::string, std::string>> env = {{build::kExtraCAEnv, service.caPemPath()}};

    // One case per failure kind: a 401, a 500 whose padded body is printed trimmed, and a 200
    // whose profile lacks required fields.
    const struct {
        ScriptedReply reply;
        std::string err;
    } failures[] = {
        {ScriptedReply(401), "错误: 账号或密码错误\n"},
        {ScriptedReply(500, "\n  维护中  \n"), "错误: 登录失败: 维护中\n"},
        {ScriptedReply(200, R"({"server":"n.example"})"), "错误: 服务器返回无效配置\n"},
    };
    for (const auto& f : failures) {
        // replyOnce serves one answer, so each run meets only its own scripted failure.
        service.replyOnce("POST", "/auth", f.reply);
        auto r = runClient({"login", "127.0.0.41", "bob", "pw"}, env);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, f.err);
    }
    EXPECT_FALSE(std::filesystem::exists(scratch.dataDir() + "/servers.json"));

    service.reply("POST", "/auth", ScriptedReply(200, kProfileJson));
    // Logging in twice with the same account must update the existing entry, not append a second
    // one.
    for (int i = 0; i < 2; ++i) {
        auto r = runClient({"login", "127.0.0.41", "bob", "pw"}, env);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "登录成功: 账号 bob @ n.example(节点 大阪)\n");
    }
    const std::string store = readFile(scratch.dataDir() + "/servers.json");
    // Equal first and last positions mean the key occurs at most once.
    EXPECT_EQ(store.find("\"username\""), store.rfind("\"username\"")) << "one entry expected:\n" << store;
    EXPECT_EQ(store.find("\"pw\""), std::string::npos) << "the password is stored protected";
}

TEST(LoginCommand, UnreachableServiceUploadsOneReportBeforeExiting) {
    ScratchDataDir scratch;
    // The build's web host is this stand-in in test builds; nothing listens
    // on the login host itself.
    FakeService web;
    web.start("127.0.0.9", 9443);
    web.reply("POST", "/diag/upload", ScriptedReply(200));
    auto r = runClient({"login", "127.0.0.42", "bob", "pw"}, {{build::kExtraCAEnv, web.caPemPath()}});
    EXPECT_EQ(r.exitCode, 1);
    // rfind from position 0 is a starts-with check.
    EXPECT_EQ(r.err.rfind("错误: 连不上服务器 127.0.0.42 的登录端口 8443（", 0), 0U) << r.err;
    EXPECT_NE(r.err.find("Cannot reach 127.0.0.42:8443 ("), std::string::npos) << r.err;

    std::vector<RecordedRequest> uploads;
    for (const auto& q : web.requests()) {
        if (q.path == "/diag/upload" && q.body.find("server=127.0.0.42") != std::string::npos) uploads.push_back(q);
    }
    ASSERT_EQ(uploads.size(), 1U);
    const std::string& report = uploads[0].body;
    std::size_t at = 0;
    // Each search starts where the previous block was found, so the blocks must appear in this
    // order.
    for (const char* block : {"=== Velmora-VPN PC 登录失败诊断", "stage=friendlyDialErr server=127.0.0.42",
                              "----- 本机网络 / local network -----", "----- 端口探测 / port probes -----",
                              "----- HTTP 端点探测 / endpoint probes -----", "----- Windows 网络配置 -----"}) {
        const auto found = report.find(block, at);
        ASSERT_NE(found, std::string::npos) << block;
        at = found;
    }
}
