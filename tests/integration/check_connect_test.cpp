#include <gtest/gtest.h>

#include "common/text.h"
#include "support/run.h"
#include "support/scratch.h"

using namespace vpn;
using namespace vpn::test;

namespace {

// A Reality public key the engine accepts: 32 bytes, URL-safe base64.
const std::string kRealityKey = "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0";

// Only the Reality key varies, so one test can feed a key that import takes but the engine
// refuses; the JSON goes into the link as urlRaw base64 after the scheme prefix.
std::string nodeLink(const std::string& realityKey) {
    return "tunlet://" +
           text::base64Encode(R"({"server":"node.example","uuid":"b831381d-6324-4d53-ad4f-8cda48b30811",)"
                              R"("reality_public":")" + realityKey +
                                  R"(","short_id":"0123abcd","sni":"www.example.org","name":"测试节点",)"
                                  R"("hy2_password":"p","obfs_password":"o"})",
                              text::B64::urlRaw);
}

// Imports a node and turns high speed off so no render waits for a UDP probe.
void importNode(const ScratchDataDir& scratch, const std::string& realityKey) {
    // ASSERT in a void helper only returns from the helper, so a failed import also shows up as
    // failures in the calling test.
    ASSERT_EQ(runClient({"import", nodeLink(realityKey)}).exitCode, 0);
    std::string store = readFile(scratch.dataDir() + "/servers.json");
    // Splices the key in before the last '}' so it becomes the final member of the top-level
    // object; the leading comma needs a member before it.
    store.insert(store.rfind('}'), ",\n  \"normal_speed\": true\n");
    writeFile(scratch.dataDir() + "/servers.json", store);
}

// The server address set here is the one the check test expects as a /32 in the rendered
// configuration.
const std::vector<std::pair<std::string, std::string>> kEngine = {{"TUNLET_SINGBOX", FAKE_SINGBOX_BIN},
                                                                   {"TUNLET_SERVER", "203.0.113.7"}};

}  // namespace

TEST(CheckCommand, EmptyDataFolderNamesTheMissingNode) {
    ScratchDataDir scratch;
    // Both commands must fail alike on an empty folder: exit 1 and an error that ends with the
    // underlying file error.
    for (const char* cmd : {"check", "connect"}) {
        auto r = runClient({cmd}, kEngine);
        EXPECT_EQ(r.exitCode, 1) << cmd;
        EXPECT_EQ(r.err, "错误: 未找到已导入的节点,请先 import: file does not exist\n") << cmd;
    }
}

TEST(CheckCommand, EngineAcceptsTheRenderedConfiguration) {
    ScratchDataDir scratch;
    importNode(scratch, kRealityKey);
    auto r = runClient({"check"}, kEngine);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "配置校验通过 ✓\n");
    // check leaves the rendered client-config.json in the data folder, which is what makes these
    // reads possible.
    const std::string config = readFile(scratch.dataDir() + "/client-config.json");
    EXPECT_NE(config.find("\"203.0.113.7/32\""), std::string::npos);
    EXPECT_NE(config.find("\"secret\": \""), std::string::npos);
}

TEST(CheckCommand, EngineRefusalShowsItsOutput) {
    ScratchDataDir scratch;
    importNode(scratch, "not-a-key");
    auto r = runClient({"check"}, kEngine);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // rfind(prefix, 0) == 0 is a starts-with test: the engine's exit status comes first, then its
    // own FATAL output.
    EXPECT_EQ(r.err.rfind("错误: 配置校验失败: exit status 1\nFATAL[", 0), 0U) << r.err;
}

TEST(ConnectCommand, RunsTheEngineInTheForeground) {
    ScratchDataDir scratch;
    importNode(scratch, kRealityKey);
    auto env = kEngine;
    env.emplace_back("FAKE_SINGBOX_EXIT_AFTER_MS", "200");
    // The foreground run keeps the fixed control port; other tests may hold it.
    env.emplace_back("FAKE_SINGBOX_NO_PORT", "1");
    // The lambda adds exit code 0 to a copy, leaving env clean for the failing run below.
    auto r = runClient({"connect"}, [&] {
        auto clean = env;
        clean.emplace_back("FAKE_SINGBOX_EXIT_CODE", "0");
        return clean;
    }());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("连接 测试节点 (node.example) ...\n前台运行,Ctrl+C 断开。(需管理员权限以创建 TUN 网卡)\n", 0), 0U)
        << r.out;

    // Exit code 3 from the engine becomes exit 1 of the client, with the engine's status in the
    // error.
    env.emplace_back("FAKE_SINGBOX_EXIT_CODE", "3");
    auto failed = runClient({"connect"}, env);
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.err.find("错误: exit status 3\n"), std::string::npos) << failed.err;
}
