/*
 * Runs the client binary with single command words and compares exit codes and exact text on
 * stdout and stderr. Only the import test needs a scratch data folder.
 */
#include <gtest/gtest.h>

#include "common/text.h"
#include "support/run.h"
#include "support/scratch.h"

using namespace vpn;
using namespace vpn::test;

namespace {

// Printed on stdout for any word the command table does not know.
const std::string kUsage =
    "直接运行(双击)打开托盘界面,或使用命令:\n"
    "  vpnclient import <tunlet://...>   导入节点链接\n"
    "  vpnclient check                  校验当前配置\n"
    "  vpnclient connect                前台连接(调试用,需管理员)\n"
    "  vpnclient status                 查看连接状态\n";

}  // namespace

TEST(Cli, VersionSpellings) {
    for (const char* word : {"version", "-v", "--version"}) {
        auto r = runClient({word});
        EXPECT_EQ(r.exitCode, 0) << word;
        EXPECT_EQ(r.out, "Tunlet client 1.1.148\n") << word;
        EXPECT_EQ(r.err, "") << word;
    }
}

TEST(Cli, UnknownWordsPrintUsageAndExitOne) {
    // Matching is case-sensitive and a bare link is not taken as an import; each word prints
    // usage, leaves stderr empty and exits 1.
    for (const char* word : {"Import", "frobnicate", "tunlet://abc", "STATUS"}) {
        auto r = runClient({word});
        EXPECT_EQ(r.exitCode, 1) << word;
        EXPECT_EQ(r.out, kUsage) << word;
        EXPECT_EQ(r.err, "") << word;
    }
}

TEST(Cli, StatusIsAlwaysNotConnected) {
    auto r = runClient({"status"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "状态: 未连接\n");
}

// Unlike an unknown word, a known command missing its argument reports its usage as an error on
// stderr and prints nothing on stdout.
TEST(Cli, MissingArgumentsAreCommandErrors) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"import"}, "错误: 用法: vpnclient import <tunlet://...>\n"},
        {{"sealserver"}, "错误: 用法: vpnclient sealserver <服务器地址>\n"},
    };
    for (const auto& [args, err] : cases) {
        auto r = runClient(args);
        EXPECT_EQ(r.exitCode, 1) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_EQ(r.err, err) << args[0];
    }
}

TEST(Cli, ImportStoresTheNodeAndNamesTheFile) {
    ScratchDataDir scratch;
    const std::string link =
        "tunlet://" +
        text::base64Encode(R"({"server":"n.example","uuid":"u-1","reality_public":"pk","name":"东京 1"})",
                           text::B64::urlRaw);
    auto r = runClient({"import", link});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The output names the node and its server, then the store's path under the scratch data
    // folder.
    EXPECT_EQ(r.out, "已导入节点: 东京 1 (n.example)\n配置已保存到: " + scratch.dataDir() + "/servers.json\n");
    EXPECT_NE(readFile(scratch.dataDir() + "/servers.json").find("\"uuid\": \"u-1\""), std::string::npos);

    // A link with another scheme is refused with exit 1 and a message pointing to the expected
    // prefix.
    auto bad = runClient({"import", "vless://x"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err, "错误: 这是第三方兼容链接;本客户端请使用 tunlet:// 开头的链接\n");
}
