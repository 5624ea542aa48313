// Engines must not outlive the client: leftovers from the install folder are
// ended before a start, and a managed engine ends when its client is killed.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "enginejob.h"
#include "platform/process.h"
#include "support/childguard.h"
#include "support/env.h"
#include "support/run.h"
#include "support/scratch.h"

using namespace vpn;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The stand-in under the engine's own file name in `folder`.
std::string placeEngine(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path target = folder / "sing-box";
    fs::copy_file(FAKE_SINGBOX_BIN, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all, fs::perm_options::add);
    return target.string();
}

std::unique_ptr<platform::Process> startEngine(const std::string& exe, const std::string& config) {
    platform::Command c;
    c.args = {exe, "run", "-c", config};
    auto p = platform::start(c);
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().text);
    return p.ok() ? std::move(*p) : nullptr;
}

}  // namespace

// Two engines started from the install folder and one from elsewhere, each
// ended at the end of the test whatever happened to it.
class OrphanEngines : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::canonical(scratch.root());
        config = (root / "config.json").string();
        test::writeFile(config, "{}");
        const std::string installed = placeEngine(root / "install");
        const std::string elsewhere = placeEngine(root / "elsewhere");
        a = startEngine(installed, config);
        b = startEngine(installed, config);
        c = startEngine(elsewhere, config);
        ASSERT_TRUE(a && b && c);
        for (auto* p : {a.get(), b.get(), c.get()}) guard.add(p);
    }

    test::ScratchDataDir scratch;
    fs::path root;
    std::string config;
    std::unique_ptr<platform::Process> a, b, c;
    test::ChildGuard guard;
};

TEST_F(OrphanEngines, OnlyThoseFromTheInstallFolderAreEnded) {
    // Spelled with a trailing separator: the folder is compared cleaned.
    EXPECT_EQ(killOrphanSingboxIn((root / "install").string() + "/", 10ms), 2);
    for (auto* p : {a.get(), b.get()}) {
        const auto status = p->waitFor(5s);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->signal, SIGKILL);
    }
    EXPECT_FALSE(c->waitFor(0ms).has_value()) << "the engine from elsewhere was ended";

    // Nothing left to end: no count and no pause.
    EXPECT_EQ(killOrphanSingboxIn((root / "install").string()), 0);
}

TEST_F(OrphanEngines, CleanupCommandCountsWhatItEnded) {
    const fs::path client = root / "install" / "vpnclient";
    fs::copy_file(VPNCLIENT_BIN, client);

    auto r = test::runProgram({client.string(), "cleanup"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "已清理本安装目录下残留的 sing-box 进程: 2 个\n");
    EXPECT_TRUE(a->waitFor(5s).has_value());
    EXPECT_TRUE(b->waitFor(5s).has_value());
    EXPECT_FALSE(c->waitFor(0ms).has_value()) << "the engine from elsewhere was ended";

    auto again = test::runProgram({client.string(), "cleanup"});
    EXPECT_EQ(again.out, "已清理本安装目录下残留的 sing-box 进程: 0 个\n");
}

TEST(ManagedEngine, EndsWhenItsClientIsKilled) {
    test::ScratchDataDir scratch;
    const std::string root = scratch.root();
    const std::string pidFile = root + "/engine.pid";
    test::writeFile(root + "/config.json", "{}");
    test::ScopedEnv engineEnv("TUNLET_SINGBOX", FAKE_SINGBOX_BIN);

    platform::Command c;
    c.args = {ENGINE_PARENT_BIN, pidFile, root + "/config.json", scratch.dataDir()};
    c.output = platform::Output::console;
    auto client = platform::start(c);
    ASSERT_TRUE(client.ok()) << client.error().text;
    test::ChildGuard guard(client->get());

    for (int i = 0; i < 100 && !fs::exists(pidFile); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(pidFile)) << "the client did not start its engine";
    const std::int64_t enginePid = std::stoll(test::readFile(pidFile));
    auto engine = platform::OtherProcess::open(enginePid);
    ASSERT_TRUE(engine.has_value());
    // The thread that started it has ended long since; the engine runs on.
    EXPECT_FALSE(engine->waitGone(200ms));

    (*client)->kill();
    (*client)->wait();
    const bool gone = engine->waitGone(5s);
    if (!gone) engine->terminate();
    EXPECT_TRUE(gone) << "the engine outlived its client";
}
