/*
 * Exercises the engine launcher: how the sing-box executable is located, how a configuration check
 * and a foreground run report exit codes and engine output, how a managed start passes its
 * arguments and shares a log file, and how a free loopback port is chosen. Every test that runs
 * the engine points TUNLET_SINGBOX at FAKE_SINGBOX_BIN, whose behaviour is steered by
 * FAKE_SINGBOX_* variables. test::ScopedEnv sets or removes a variable for its own scope, so each
 * test leaves the environment as it found it.
 */
#include "engine.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "enginejob.h"
#include "paths.h"
#include "support/env.h"
#include "support/scratch.h"

using namespace vpn;
namespace fs = std::filesystem;

namespace {

// A configuration the stand-in accepts; `extra` adds top-level members.
std::string minimalConfig(const std::string& extra = "") { return "{\"log\": {\"level\": \"info\"}" + extra + "}"; }

}  // namespace

// Candidate folders, relative to a scratch root:
//   ins1/ins2/install         the install folder
//   w1/work                   the working folder
//   w1/vendor                 "vendor" beside the working folder
//   ins1/vendor               "vendor" two levels above the install folder
TEST(FindSingbox, TakesTheFirstExistingCandidateInOrder) {
    // present lists the folders that get a sing-box file; expected names the folder whose file
    // should win.
    struct Case {
        std::vector<std::string> present;
        std::string expected;  // relative to the root; "" = the bare name
    };
    // Each case drops the highest-ranked candidate of the case before it, so together the cases
    // pin the full order, ending with no file anywhere and the bare name sing-box.
    const std::vector<Case> cases = {
        {{"ins1/ins2/install", "w1/work", "w1/vendor", "ins1/vendor"}, "ins1/ins2/install/sing-box"},
        {{"w1/work", "w1/vendor", "ins1/vendor"}, "w1/work/sing-box"},
        {{"w1/vendor", "ins1/vendor"}, "w1/vendor/sing-box"},
        {{"ins1/vendor"}, "ins1/vendor/sing-box"},
        {{}, ""},
    };
    // Without this, an override set in the outer environment would bypass the folder search.
    test::ScopedEnv noOverride("TUNLET_SINGBOX", std::nullopt);
    for (const auto& c : cases) {
        // A fresh scratch root for each case keeps files from an earlier case from being found.
        test::ScratchDataDir scratch;
        const fs::path root = scratch.root();
        // Every folder exists in each case, so only the presence of the sing-box file decides the
        // choice, not the folder itself.
        for (const auto& folder : {"ins1/ins2/install", "w1/work", "w1/vendor", "ins1/vendor"}) {
            fs::create_directories(root / folder);
        }
        for (const auto& folder : c.present) test::writeFile((root / folder / "sing-box").string(), "engine");
        // The two arguments are the install and working folders; the vendor candidates are derived
        // from them.
        const std::string got = findSingbox({(root / "ins1/ins2/install").string(), (root / "w1/work").string()});
        const std::string want = c.expected.empty() ? "sing-box" : (root / c.expected).string();
        EXPECT_EQ(got, want) << "present: " << c.present.size();
    }
}

TEST(FindSingbox, FoundPathIsMadeAbsolute) {
    test::ScopedEnv noOverride("TUNLET_SINGBOX", std::nullopt);
    test::ScratchDataDir scratch;
    const fs::path work = fs::path(scratch.root()) / "work";
    test::writeFile((work / "sing-box").string(), "engine");
    // The working folder is passed relative to the current folder, and the result must still come
    // back absolute.
    const std::string relative = fs::relative(work, fs::current_path()).string();
    ASSERT_FALSE(fs::path(relative).is_absolute());
    // The install candidate does not exist, so the search falls through to the working folder.
    EXPECT_EQ(findSingbox({"/nonexistent-install", relative}), (work / "sing-box").string());
}

TEST(FindSingbox, EnvironmentOverrideIsUsedUnchangedUnlessEmpty) {
    {
        // A non-empty override is returned as written, with its '..' kept and no check that the
        // file exists.
        test::ScopedEnv override("TUNLET_SINGBOX", "relative/../custom-engine");
        EXPECT_EQ(findSingbox(), "relative/../custom-engine");
    }
    // An empty override counts as unset: the result matches a search of the install folder and the
    // current folder.
    test::ScopedEnv empty("TUNLET_SINGBOX", "");
    EXPECT_EQ(findSingbox(), findSingbox({installDir(), fs::current_path().string()}));
}

// The bad config carries an unknown top-level field, which the fake engine rejects.
TEST(SingboxCheck, PassesSilentlyOrFailsWithTheEnginesOutput) {
    test::ScopedEnv engine("TUNLET_SINGBOX", FAKE_SINGBOX_BIN);
    test::ScratchDataDir scratch;
    const std::string good = scratch.root() + "/good.json";
    const std::string bad = scratch.root() + "/bad.json";
    test::writeFile(good, minimalConfig());
    test::writeFile(bad, minimalConfig(", \"bogus\": 1"));

    const EngineRun ok = singboxCheck(good);
    EXPECT_TRUE(ok.status.ok()) << ok.status.error().text << "\n" << ok.output;
    // A passing check produces no output at all.
    EXPECT_EQ(ok.output, "");

    const EngineRun failed = singboxCheck(bad);
    ASSERT_FALSE(failed.status.ok());
    // A failed check reports the engine's exit code as the status and keeps the engine's own FATAL
    // text as the output.
    EXPECT_EQ(failed.status.error().text, "exit status 1");
    EXPECT_EQ(failed.output.rfind("FATAL[", 0), 0u) << failed.output;
    EXPECT_NE(failed.output.find("unknown field \"bogus\""), std::string::npos) << failed.output;
}

// A missing executable becomes an error that names the path, with empty output, rather than a
// crash.
TEST(SingboxCheck, MissingEngineIsAnErrorNotACrash) {
    test::ScopedEnv engine("TUNLET_SINGBOX", "/nonexistent-folder/sing-box");
    const EngineRun r = singboxCheck("/nonexistent-folder/client-config.json");
    ASSERT_FALSE(r.status.ok());
    EXPECT_EQ(r.status.error().text, "fork/exec /nonexistent-folder/sing-box: no such file or directory");
    EXPECT_EQ(r.output, "");
}

TEST(RunForeground, NonZeroExitIsExitStatusAndCleanEndIsSuccess) {
    test::ScopedEnv engine("TUNLET_SINGBOX", FAKE_SINGBOX_BIN);
    test::ScratchDataDir scratch;
    const std::string cfg = scratch.root() + "/cfg.json";
    test::writeFile(cfg, minimalConfig());
    {
        // FAKE_SINGBOX_EXIT_NOW with code 3 makes the engine end at once; these variables are
        // removed when the block ends.
        test::ScopedEnv exitNow("FAKE_SINGBOX_EXIT_NOW", "1");
        test::ScopedEnv code("FAKE_SINGBOX_EXIT_CODE", "3");
        const Status s = runForeground(cfg, scratch.dataDir());
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().text, "exit status 3");
    }
    // Here the engine runs for 50 ms and exits with 0, which runForeground reports as success.
    test::ScopedEnv after("FAKE_SINGBOX_EXIT_AFTER_MS", "50");
    test::ScopedEnv code("FAKE_SINGBOX_EXIT_CODE", "0");
    const Status s = runForeground(cfg, scratch.dataDir());
    EXPECT_TRUE(s.ok()) << s.error().text;
}

TEST(ManagedStart, RunsWithTheDataFolderAndAppendsToTheLog) {
    test::ScratchDataDir scratch;
    const std::string cfg = scratch.root() + "/cfg.json";
    const std::string record = scratch.root() + "/record.txt";
    const std::string logPath = scratch.root() + "/client.log";
    test::writeFile(cfg, minimalConfig());
    test::ScopedEnv engine("TUNLET_SINGBOX", FAKE_SINGBOX_BIN);
    // The fake engine writes its pid and arguments to this record file.
    test::ScopedEnv rec("FAKE_SINGBOX_RECORD", record);
    test::ScopedEnv after("FAKE_SINGBOX_EXIT_AFTER_MS", "50");

    // The log is opened and written before the start, so the engine's output must be appended
    // after the existing line instead of replacing it.
    auto log = platform::OutputFile::createTruncated(logPath, 0644);
    ASSERT_TRUE(log.ok()) << log.error().text;
    ASSERT_TRUE(log->write("[10:00:00] launch: node=\"n\"\n").ok());
    auto proc = startManagedSingbox(cfg, scratch.dataDir(), &*log);
    ASSERT_TRUE(proc.ok()) << proc.error().text;
    (*proc)->wait();
    log->close();

    const std::string pid = std::to_string((*proc)->pid());
    // The engine is run as 'run -c <config> -D <data folder>', and the recorded pid must match the
    // handle's pid.
    EXPECT_EQ(test::readFile(record), pid + " run -c " + cfg + " -D " + scratch.dataDir() + "\n");
    const std::string text = test::readFile(logPath);
    EXPECT_EQ(text.rfind("[10:00:00] launch: node=\"n\"\n", 0), 0u) << text;
    EXPECT_NE(text.find("INFO[0000] sing-box started"), std::string::npos) << text;
    EXPECT_TRUE(fs::is_directory(scratch.dataDir()));  // -D created it
}

TEST(PickFreePort, GivesALoopbackPortThatCanBeBound) {
    // The chosen port must still be free after the call returns, so pickFreePort must not keep it
    // bound.
    const int port = pickFreePort();
    ASSERT_GT(port, 0);
    ASSERT_LE(port, 65535);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << "port " << port << " is taken";
    ::close(fd);
}
