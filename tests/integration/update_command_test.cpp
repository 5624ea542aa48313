// The update command run in-process against the stand-in update source.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "support/env.h"
#include "support/eventually.h"
#include "support/scratch.h"
#include "support/update_source.h"
#include "updateapply.h"
#include "updatecmd.h"

using namespace vpn;
using namespace vpn::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// What one in-process run of the update command returned, with everything it printed to standard
// output and standard error.
struct Printed {
    Status status;
    std::string out;
    std::string err;
};

Printed run(const Args& args) {
    // Captures both streams around cmdUpdate. Flushing before reading makes sure buffered C stdio
    // output is included in the capture.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Status st = cmdUpdate(args);
    std::fflush(stdout);
    std::fflush(stderr);
    Printed p{st, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    return p;
}

// A stand-in installer padded to `size` bytes: records its arguments and ends.
std::string installerScript(const std::string& out, std::size_t size) {
    // The script writes its arguments to a temporary file and then renames it. A test polling for
    // the file therefore never sees it half-written.
    std::string s =
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out + ".tmp' && mv '" + out + ".tmp' '" + out + "'\nexit 0\n";
    // Pads with '#' after exit 0, so the padding is never run. If the script is already longer
    // than size, for example when size is 0, nothing is added.
    s += std::string(size > s.size() ? size - s.size() : 0, '#');
    return s;
}

class UpdateCommand : public ::testing::Test {
protected:
    // Selects a login node that carries the signer's public key, so manifests are checked against
    // that key.
    void SetUp() override { selectLoginNode(src.service, src.signer.publicKeyText()); }
    std::string argsFile() const { return (fs::path(data.root()) / "installer-args").string(); }

    ScratchDataDir data;
    // TMPDIR points into the scratch root, so the downloaded installer lands under tunlet-update
    // there, where the download test reads it back.
    ScopedEnv tmp{"TMPDIR", data.root()};
    UpdateSource src{"127.0.0.65"};
};

}  // namespace

TEST_F(UpdateCommand, CheckOnlyPrintsTheTwoLines) {
    src.publish("1.2.0", "setup.exe", "installer");
    // -check prints the current and available versions and stops. The installer file is never
    // requested.
    const Printed p = run({"update", "-check"});
    ASSERT_TRUE(p.status) << p.status.error().text;
    EXPECT_EQ(p.out, "当前版本 1.1.148,更新源版本 1.2.0\n有可用更新: 1.2.0\n");
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(src.requestsTo("/update/files/setup.exe"), 0);
}

TEST_F(UpdateCommand, NothingNewerIsUpToDate) {
    // A published version equal to the current one is reported as up to date, and nothing is
    // downloaded.
    src.publish("1.1.148", "setup.exe", "installer");
    const Printed p = run({"update"});
    ASSERT_TRUE(p.status) << p.status.error().text;
    EXPECT_EQ(p.out, "当前版本 1.1.148,更新源版本 1.1.148\n已是最新。\n");
    EXPECT_EQ(src.requestsTo("/update/files/setup.exe"), 0);
}

TEST_F(UpdateCommand, DownloadsWithProgressAndHandsOverToTheInstaller) {
    const std::string script = installerScript(argsFile(), 64 * 1024);
    src.publish("1.2.0", "Tunlet-Setup.exe", script);
    // 64 KiB sent in 8 KiB pieces every 120 ms takes eight pieces and about a second. That is long
    // enough for progress lines to appear on standard error.
    src.service.reply("GET", "/update/files/Tunlet-Setup.exe",
                      ScriptedReply(200, script).ranges(RangeMode::honour).paced(8 * 1024, 120ms));
    const Printed p = run({"update"});
    ASSERT_TRUE(p.status) << p.status.error().text;
    EXPECT_EQ(p.out,
              "当前版本 1.1.148,更新源版本 1.2.0\n"
              "下载并升级到 1.2.0 ...\n"
              "升级程序已启动:关闭客户端→覆盖安装→自动重启。\n");
    // Standard error is no terminal here: plain lines, nothing redrawn.
    EXPECT_EQ(p.err.find('\r'), std::string::npos) << p.err;
    // Each progress line shows a percentage, the bytes received out of 64.0 KB, and a rate in B,
    // KB or MB per second.
    const std::regex line(R"(下载中 +\d+%  [0-9.]+ KB / 64\.0 KB  [0-9.]+ (B|KB|MB)/s\n)");
    EXPECT_TRUE(std::regex_search(p.err, line)) << p.err;
    EXPECT_TRUE(p.err.ends_with("启动升级程序…\n")) << p.err;

    // The installer runs on its own after the command returns, so the test waits for its arguments
    // file. The three silent-install switches are checked, and the downloaded file is checked to
    // match the published one exactly.
    ASSERT_TRUE(eventually([&] { return fs::exists(argsFile()); }));
    EXPECT_EQ(readFile(argsFile()), "/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n");
    EXPECT_EQ(readFile((fs::path(data.root()) / "tunlet-update" / "Tunlet-Setup.exe").string()), script);
}

TEST_F(UpdateCommand, ForceReinstallsTheSameVersion) {
    src.publish("1.1.148", "setup.exe", installerScript(argsFile(), 0));
    // -force downloads and starts the installer even though the published version equals the
    // current one.
    const Printed p = run({"update", "-force"});
    ASSERT_TRUE(p.status) << p.status.error().text;
    EXPECT_EQ(p.out,
              "当前版本 1.1.148,更新源版本 1.1.148\n"
              "下载并升级到 1.1.148 ...\n"
              "升级程序已启动:关闭客户端→覆盖安装→自动重启。\n");
    ASSERT_TRUE(eventually([&] { return fs::exists(argsFile()); }));
}

TEST_F(UpdateCommand, FailuresAreTheCommandsError) {
    src.publish("1.2.0", "setup.exe", "installer");
    // The file served no longer matches the manifest's sha256. The command fails after printing
    // its first two lines, and no apply is left running.
    src.serveFile("setup.exe", "tampered!");
    const Printed bad = run({"update"});
    ASSERT_FALSE(bad.status);
    EXPECT_EQ(bad.status.error().text, "校验失败:文件 sha256 与清单不符");
    EXPECT_EQ(bad.out, "当前版本 1.1.148,更新源版本 1.2.0\n下载并升级到 1.2.0 ...\n");
    EXPECT_FALSE(updateApplyRunning());

    Manifest m = src.publish("1.2.0", "setup.exe", "installer");
    // Changing the notes after signing breaks the signature. Even -check then fails and prints
    // nothing, so the signature is checked before the version line is printed.
    m.Notes += " ";
    src.publishManifest(m);
    const Printed refused = run({"update", "-check"});
    ASSERT_FALSE(refused.status);
    EXPECT_EQ(refused.status.error().text, "更新清单签名校验失败(拒绝安装)");
    EXPECT_EQ(refused.out, "");
}

TEST_F(UpdateCommand, OptionLinesFollowTheCommonRules) {
    // The threadsafe death-test style runs each expected exit in a freshly started copy of the
    // test binary. A bad flag exits with 2 and -h exits with 0, each with its usage on standard
    // error.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(cmdUpdate({"update", "-nope"}), testing::ExitedWithCode(2), "Usage of update:(.|\n)*只检查不安装");
    EXPECT_EXIT(cmdUpdate({"update", "-h"}), testing::ExitedWithCode(0), "-force(.|\n)*无视版本强制重装");
    EXPECT_EXIT(cmdUpdate({"update", "-check=maybe"}), testing::ExitedWithCode(2), "Usage of update");
}
