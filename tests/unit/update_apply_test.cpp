/*
 * Tests the update apply path: the plain-file-name rule, otaApply, and the handleUpdateApply and
 * handleUpdateProgress routes. otaApply downloads the asset into a private folder, checks its size
 * and sha256, and starts the installer. With TMPDIR set to the scratch root, the update folder and
 * the argument file the tests inspect both live there. The installer script writes its own path
 * and arguments to a file, so the tests can read how it was started. At most one apply may run at
 * a time, as updateApplyRunning reports, and each apply resets the shared progress record.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "store.h"
#include "support/env.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/scratch.h"
#include "support/scripted_http.h"
#include "support/update_source.h"
#include "updateapply.h"

using namespace vpn;
using namespace vpn::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A stand-in installer: records how it was started in `out` and ends.
std::string installerScript(const std::string& out) {
    // The script writes to a .tmp file and then renames it, so the args file appears whole and the
    // eventually checks never read a partial list.
    return "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + out + ".tmp' && mv '" + out + ".tmp' '" + out + "'\n";
}

class UpdateApply : public ::testing::Test {
protected:
    UpdateEnv env() { return rig.env(); }
    std::string updateDir() const { return (fs::path(data.root()) / "tunlet-update").string(); }
    std::string argsFile() const { return (fs::path(data.root()) / "installer-args").string(); }

    ScratchDataDir data;
    // Declared after the scratch folder, so TMPDIR names a folder that exists. It is restored
    // before that folder is removed.
    ScopedEnv tmp{"TMPDIR", data.root()};
    UpdateRig rig;
    FakeClock& clock = rig.clock;
    otaProgress& progress = rig.progress;
};

}  // namespace

// A plain name is one non-empty path component other than "." or "..". It has no slash, backslash,
// drive prefix, control character or embedded "..". A leading dot and non-ASCII letters are
// allowed.
TEST(UpdateFileName, OnlyPlainNamesArePlain) {
    for (const char* ok : {"setup.exe", "Tunlet-Setup-1.2.0.exe", "安装程序.exe", ".hidden"}) {
        EXPECT_TRUE(isPlainFileName(ok)) << ok;
    }
    for (const char* bad : {"", ".", "..", "../setup.exe", "a/b.exe", "a\\b.exe", "C:setup.exe", "setup..exe",
                            "setup\n.exe", "/etc/passwd"}) {
        EXPECT_FALSE(isPlainFileName(bad)) << bad;
    }
}

TEST_F(UpdateApply, DownloadsIntoAPrivateFolderAndStartsTheInstallerWithThreeArguments) {
    UpdateSource src("127.0.0.63");
    const std::string script = installerScript(argsFile());
    src.publish("1.2.0", "setup.exe", script);
    updateInfo info;
    info.Available = true;
    info.Version = "1.2.0";
    // The expected sha256 and the exact byte count of the script the source serves.
    info.Asset = Asset{"setup.exe", hexSha256(script), static_cast<std::int64_t>(script.size())};
    info.BaseURL = src.service.baseURL();

    // otaApply returns once the installer has been started. The phase is then "installing", while
    // the installer's own output is awaited below.
    ASSERT_TRUE(otaApply(info, env()));
    EXPECT_EQ(progress.snapshot().phase, "installing");
    struct stat st {};
    ASSERT_EQ(::lstat(updateDir().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The folder must be a real directory, not a link, with owner-only mode 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_TRUE(eventually([&] { return fs::exists(argsFile()); }));
    const std::string installer = (fs::path(updateDir()) / "setup.exe").string();
    // The installer receives its full path as $0, then the three switches, one per line as the
    // script prints them.
    EXPECT_EQ(readFile(argsFile()), installer + "\n/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n");
    // The partial download file must be gone after a successful download.
    EXPECT_FALSE(fs::exists(installer + ".part"));
    EXPECT_FALSE(updateApplyRunning());
}

TEST_F(UpdateApply, AnUnsafeFolderIsRefused) {
    updateInfo info;
    info.Asset = Asset{"setup.exe", "00", 10};
    info.BaseURL = "https://127.0.0.63:1";
    const std::string elsewhere = (fs::path(data.root()) / "elsewhere").string();
    fs::create_directory(elsewhere);

    // Each refusal names the folder and its reason: a symlink, writable by others, or owned by
    // another user.
    fs::create_directory_symlink(elsewhere, updateDir());
    auto link = otaApply(info, env());
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().text, "下载目录不安全，拒绝使用: " + updateDir() + " (它是符号链接)");
    fs::remove(updateDir());

    fs::create_directory(updateDir());
    // perms::all leaves the folder writable by everyone, which is the second refusal case.
    fs::permissions(updateDir(), fs::perms::all);
    auto open = otaApply(info, env());
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error().text, "下载目录不安全，拒绝使用: " + updateDir() + " (其他用户可以写入)");

    fs::permissions(updateDir(), fs::perms::owner_all, fs::perm_options::replace);
    // Only root can hand the folder to another uid, so the ownership case runs only under root.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(updateDir().c_str(), 65534, 65534), 0);
        auto foreign = otaApply(info, env());
        ASSERT_FALSE(foreign);
        EXPECT_EQ(foreign.error().text, "下载目录不安全，拒绝使用: " + updateDir() + " (它属于其他用户)");
    }
    EXPECT_TRUE(fs::is_empty(updateDir())) << "nothing may be written into a refused folder";
}

TEST_F(UpdateApply, AFileNameThatIsNoPlainNameIsRefusedBeforeAnyRequest) {
    // This client would answer any request. The test expects it never to be called.
    ScriptedHttpClient net([](const http::Request&) -> Result<http::Reply> { return http::Reply{200, {}, "x"}; });
    UpdateEnv e = env();
    e.client = &net;
    updateInfo info;
    info.Asset = Asset{"../../escape.exe", "00", 1};
    info.BaseURL = "https://127.0.0.63:1";
    auto st = otaApply(info, e);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, "更新清单中的安装包文件名无效: \"../../escape.exe\"");
    // The bad name is refused before any request, and nothing lands one level above the scratch
    // root.
    EXPECT_TRUE(net.sent().empty());
    EXPECT_FALSE(fs::exists((fs::path(data.root()).parent_path() / "escape.exe")));
}

TEST_F(UpdateApply, ASecondApplyIsRefusedWhileOneRunsAndTheRecordStartsAfresh) {
    // Leaves an old error in the record, so the test can see that a new apply clears it at start.
    progress.setError("the outcome of last time");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    // The first apply's only request signals entered and then blocks until release, which holds
    // that apply in the running state while the second call and the route are tried.
    ScriptedHttpClient net([&, released](const http::Request&) -> Result<http::Reply> {
        entered.set_value();
        released.wait();
        return http::Reply{200, {}, "installer"};
    });
    UpdateEnv e = env();
    e.client = &net;
    updateInfo info;
    info.Available = true;
    // The size matches the 9-byte reply but the hash does not, so once released the first apply
    // fails verification.
    info.Asset = Asset{"setup.exe", hexSha256("not the installer"), 9};
    info.BaseURL = "https://127.0.0.63:1";

    auto first = std::async(std::launch::async, [&] { return otaApply(info, e); });
    entered.get_future().wait();
    EXPECT_TRUE(updateApplyRunning());
    EXPECT_EQ(progress.snapshot().error, "") << "an apply starts from a clean record";
    auto second = otaApply(info, e);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text, "更新已在进行中");
    // The route maps the busy refusal to 409, with the same text plus a newline.
    const UiReply busy = handleUpdateApply(e);
    EXPECT_EQ(busy.status, 409);
    EXPECT_EQ(busy.body, "更新已在进行中\n");
    // Only the first apply's request was ever sent.
    EXPECT_EQ(net.sent().size(), 1u) << "the refused ones fetched nothing";

    release.set_value();
    auto st = first.get();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, "校验失败:文件 sha256 与清单不符");
    EXPECT_FALSE(updateApplyRunning());
}

TEST_F(UpdateApply, RouteStartsTheApplyInTheBackground) {
    UpdateSource src("127.0.0.64");
    selectLoginNode(src.service, src.signer.publicKeyText());
    src.publish("1.2.0", "setup.exe", installerScript(argsFile()));
    // The route checks for an update first, answers 200 at once, and leaves the apply running in
    // the background.
    const UiReply r = handleUpdateApply(env());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, "application/json");
    EXPECT_EQ(r.body, "{\"ok\":true,\"started\":true}\n");
    ASSERT_TRUE(eventually([] { return !updateApplyRunning(); }));
    EXPECT_EQ(progress.snapshot().phase, "installing");
    ASSERT_TRUE(eventually([&] { return fs::exists(argsFile()); }));
    EXPECT_NE(readFile(argsFile()).find("\n/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n"), std::string::npos);
}

TEST_F(UpdateApply, RouteReportsABackgroundFailureInTheProgressRecord) {
    UpdateSource src("127.0.0.64");
    selectLoginNode(src.service, src.signer.publicKeyText());
    src.publish("1.2.0", "setup.exe", "installer");
    // The served bytes no longer match the published hash, so the background apply fails after
    // downloading all 9 bytes.
    src.serveFile("setup.exe", "INSTALLER");  // not what was signed
    ASSERT_EQ(handleUpdateApply(env()).status, 200);
    ASSERT_TRUE(eventually([] { return !updateApplyRunning(); }));
    const ProgressSnapshot s = progress.snapshot();
    EXPECT_EQ(s.phase, "error");
    EXPECT_EQ(s.error, "校验失败:文件 sha256 与清单不符");
    const UiReply p = handleUpdateProgress(env());
    EXPECT_EQ(p.status, 200);
    // The progress JSON has sorted keys, and speed is written as 0.0 once the download has
    // stopped.
    EXPECT_EQ(p.body,
              "{\"downloaded\":9,\"error\":\"校验失败:文件 sha256 与清单不符\",\"note\":\"\",\"phase\":\"error\","
              "\"speed\":0.0,\"total\":9}\n");
}

TEST_F(UpdateApply, RouteRefusesWhenTheCheckFailsOrFindsNothing) {
    // With no node selected, the check fails and the route answers 502 with plain text.
    const UiReply noNode = handleUpdateApply(env());
    EXPECT_EQ(noNode.status, 502);
    EXPECT_EQ(noNode.contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(noNode.body, "未选择节点\n");

    UpdateSource src("127.0.0.64");
    selectLoginNode(src.service, src.signer.publicKeyText());
    // A manifest at the version the check treats as current offers nothing, so the route answers
    // 400, no apply runs and the installer is never fetched.
    src.publish("1.1.148", "setup.exe", "installer");
    const UiReply nothing = handleUpdateApply(env());
    EXPECT_EQ(nothing.status, 400);
    EXPECT_EQ(nothing.body, "无可用更新\n");
    EXPECT_FALSE(updateApplyRunning());
    EXPECT_EQ(src.requestsTo("/update/files/setup.exe"), 0);
}
