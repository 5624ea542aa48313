// Several writers on one store: threads of one process and separate processes
// (the desktop client and a command), one of them killed mid-write.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include "common/json.h"
#include "paths.h"
#include "platform/fileio.h"
#include "store.h"
#include "support/scratch.h"

using namespace vpn;

namespace {

Profile node(const std::string& server) {
    Profile p;
    p.Server = server;
    p.UUID = "u";
    return p;
}

// Runs `body` in a forked child, which exits 0 when it returns true.
pid_t runChild(const std::function<bool()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body() ? 0 : 1);
    return pid;
}

int exitCodeOf(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool addNodes(const std::string& prefix, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!saveProfile(node(prefix + std::to_string(i)))) return false;
    }
    return true;
}

// Every step rewrites the whole store; a writer that does not hold the lock
// across its load and save drops entries added meanwhile.
bool toggleSwitches(std::int64_t rounds) {
    for (std::int64_t i = 1; i <= rounds; ++i) {
        if (!setWidgetEnabled(i % 2 == 0) || !setHighSpeed(i % 2 == 0)) return false;
        setLifetimeTraffic(i, 2 * i);
    }
    return true;
}

// Reads servers.json over and over while writers run: every read must be a
// whole document. Start it only after the last fork().
class TornFileWatch {
public:
    TornFileWatch()
        : thread_([this] {
              while (!stop_) {
                  auto text = platform::readWholeFile(storePath());
                  if (text && !json::parse(*text).ok()) torn_ = true;
              }
          }) {}
    ~TornFileWatch() { stop(); }
    TornFileWatch(const TornFileWatch&) = delete;
    TornFileWatch& operator=(const TornFileWatch&) = delete;

    bool sawTornFile() {
        stop();
        return torn_;
    }

private:
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    std::atomic<bool> stop_{false};
    std::atomic<bool> torn_{false};
    std::thread thread_;
};

// A store large enough that each rewrite takes a while, so a kill is likely
// to land inside one.
Store bigStore(int entries) {
    Store s;
    s.serversNull = false;
    for (int i = 0; i < entries; ++i) {
        Profile p = node("big" + std::to_string(i) + ".example");
        p.Name = std::string(300, 'n');
        s.Servers.push_back({"id" + std::to_string(i), "", "", "", p});
    }
    return s;
}

// Waits (bounded, so a broken store fails instead of hanging) until the
// stored record satisfies `ready`.
bool waitForStore(const std::function<bool(const Store&)>& ready) {
    for (int i = 0; i < 4000; ++i) {
        if (ready(loadStore())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Starts a writer that rewrites the store without pause, waits until it has
// written (and `alsoReady` holds), and kills it.
bool killBusyWriter(std::int64_t mark, const std::function<bool(const Store&)>& alsoReady) {
    // The writer counts up from its own mark, so the parent can see it write.
    const pid_t victim = runChild([mark] {
        for (std::int64_t i = mark;; ++i) setLifetimeTraffic(i, i);
        return true;
    });
    const bool ready = waitForStore([&](const Store& s) { return s.LifetimeDown >= mark && alsoReady(s); });
    ::kill(victim, SIGKILL);
    return exitCodeOf(victim) == 128 + SIGKILL && ready;
}

bool storeFileIsWhole() {
    auto text = platform::readWholeFile(storePath());
    return text && json::parse(*text).ok();
}

}  // namespace

TEST(StoreConcurrency, ThreadsLoseNoEntries) {
    test::ScratchDataDir scratch;
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) threads.emplace_back([t] { addNodes("t" + std::to_string(t) + "-", 5); });
    for (auto& th : threads) th.join();
    EXPECT_EQ(loadStore().Servers.size(), 20u);
}

TEST(StoreConcurrency, TwoProcessesLoseNothingOfEachOther) {
    test::ScratchDataDir scratch;
    constexpr std::int64_t kRounds = 15;
    const pid_t adder = runChild([] { return addNodes("n", kRounds); });
    const pid_t toggler = runChild([] { return toggleSwitches(kRounds); });
    TornFileWatch watch;
    EXPECT_EQ(exitCodeOf(adder), 0);
    EXPECT_EQ(exitCodeOf(toggler), 0);
    EXPECT_FALSE(watch.sawTornFile());

    const Store s = loadStore();
    EXPECT_EQ(s.Servers.size(), static_cast<std::size_t>(kRounds));
    EXPECT_EQ(s.LifetimeDown, kRounds);
    EXPECT_EQ(s.LifetimeUp, 2 * kRounds);
    EXPECT_FALSE(s.WidgetOn);    // the last round is odd
    EXPECT_TRUE(s.NormalSpeed);  // high speed off in odd rounds
}

TEST(StoreConcurrency, WriterKilledMidWriteLeavesWholeFileAndFreesTheLock) {
    test::ScratchDataDir scratch;
    constexpr std::size_t kBase = 150;
    constexpr std::size_t kAdded = 9;
    ASSERT_TRUE(saveStore(bigStore(kBase)));

    const pid_t adder = runChild([] { return addNodes("late", kAdded); });
    // Killed while the adder waits for the lock or writes itself.
    for (std::int64_t v = 1; v <= 2; ++v) {
        ASSERT_TRUE(killBusyWriter(
            v * 1000000, [&](const Store& s) { return s.Servers.size() >= kBase + 3 * static_cast<std::size_t>(v); }));
        EXPECT_TRUE(storeFileIsWhole());
    }
    // The adder finishes only if no killed writer left the lock held.
    EXPECT_EQ(exitCodeOf(adder), 0);

    // Killed with nobody left to repair the file after it.
    ASSERT_TRUE(killBusyWriter(3000000, [](const Store&) { return true; }));
    EXPECT_TRUE(storeFileIsWhole());
    const Store s = loadStore();
    EXPECT_EQ(s.Servers.size(), kBase + kAdded);
    EXPECT_GE(s.LifetimeDown, 3000000);
}
