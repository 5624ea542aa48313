/*
 * Tests the control that decides whether the client starts at logon, and the autostart backend
 * that keeps `.desktop` entries in a directory. `StartupControl` reads the task state through a
 * `LogonTasks` backend and caches the answer for a window measured on an injected clock. The fake
 * backend counts `exists` queries, which shows when the cache answered instead. Writes go straight
 * to the backend and leave the cache alone. Only `invalidateStartupCache` or the legacy migration
 * lets a later query see them.
 */
#include "startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/scratch.h"

using namespace vpn;
namespace fs = std::filesystem;

namespace {

// Logon tasks kept in a map, counting the queries.
class FakeTasks final : public platform::LogonTasks {
public:
    // Every call is counted, so a test can tell a cached answer from a real backend query.
    bool exists(const std::string& name) override {
        ++queries;
        return tasks.count(name) > 0;
    }
    // With `refuse` set, creation fails with the text "refused" and records nothing.
    Status create(const std::string& name, const std::string& exe) override {
        if (refuse) return Error("refused");
        tasks[name] = exe;
        return {};
    }
    Status remove(const std::string& name) override {
        tasks.erase(name);
        return {};
    }
    std::map<std::string, std::string> tasks;
    int queries = 0;
    bool refuse = false;
};

class StartupTest : public ::testing::Test {
protected:
    using Clock = std::chrono::steady_clock;
    FakeTasks fake;
    std::string exe = "/opt/velmora vpn/vpnclient";
    Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
    // The lambdas capture `this`, so a change to `exe` or `now` after construction is seen on the
    // next call. `fake` is declared above `control`, so it is constructed first.
    StartupControl control{fake, [this] { return exe; }, [this] { return now; }};
};

// Trace: the first query asks the backend (queries 1). At +9999 ms the cached false is returned.
// At +10000 ms the cache has run out and the backend is asked again (queries 2). The window is
// therefore exactly ten seconds.
TEST_F(StartupTest, QueriesWithinTenSecondsAskOnce) {
    EXPECT_FALSE(control.startupEnabled());
    now += std::chrono::milliseconds(9999);
    EXPECT_FALSE(control.startupEnabled());
    EXPECT_EQ(fake.queries, 1);
    now += std::chrono::milliseconds(1);
    EXPECT_FALSE(control.startupEnabled());
    EXPECT_EQ(fake.queries, 2);
}

TEST_F(StartupTest, ChangeShowsOnlyAfterInvalidation) {
    EXPECT_FALSE(control.startupEnabled());
    ASSERT_TRUE(control.setStartup(true).ok());
    EXPECT_EQ(fake.tasks.at(kStartupTaskName), exe);
    // The task now exists, but the false cached by the first query is still answered.
    EXPECT_FALSE(control.startupEnabled()) << "setStartup leaves the cache alone";
    control.invalidateStartupCache();
    EXPECT_TRUE(control.startupEnabled());
    ASSERT_TRUE(control.setStartup(false).ok());
    // Removing a task that is already gone reports success.
    ASSERT_TRUE(control.setStartup(false).ok()) << "disabling twice is fine";
    control.invalidateStartupCache();
    EXPECT_FALSE(control.startupEnabled());
}

TEST_F(StartupTest, EnableFailures) {
    fake.refuse = true;
    EXPECT_EQ(control.setStartup(true).error().text, "refused");
    fake.refuse = false;
    // With an empty executable path, enabling fails before any task is created, even though the
    // fake would accept it.
    exe.clear();
    EXPECT_FALSE(control.setStartup(true).ok());
    EXPECT_TRUE(fake.tasks.empty());
}

TEST_F(StartupTest, LegacyTaskMovesToTheCurrentName) {
    fake.tasks[kLegacyStartupTaskName] = "/old/path";
    // This query caches false while only the legacy task exists. The true returned later shows
    // that the migration cleared the cache.
    EXPECT_FALSE(control.startupEnabled());  // cached "off" before the move
    // The legacy task is removed and recreated under the current name, leaving exactly one task.
    control.migrateLegacyStartupTask();
    EXPECT_EQ(fake.tasks.size(), 1u);
    EXPECT_EQ(fake.tasks.count(kStartupTaskName), 1u);
    EXPECT_TRUE(control.startupEnabled()) << "the move clears the cache";
}

TEST_F(StartupTest, NoLegacyTaskChangesNothing) {
    control.migrateLegacyStartupTask();
    EXPECT_TRUE(fake.tasks.empty());
}

// The autostart entries themselves.
class AutostartEntries : public ::testing::Test {
protected:
    // The scratch directory gives a temporary root. Entries are written in its `autostart`
    // subdirectory as `<task name>.desktop`.
    test::ScratchDataDir scratch;
    std::string dir = scratch.root() + "/autostart";
    std::unique_ptr<platform::LogonTasks> tasks = platform::autostartEntriesIn(dir);
    std::string entry(const std::string& name) const { return test::readFile(dir + "/" + name + ".desktop"); }
};

TEST_F(AutostartEntries, EntryNamedAfterTheTaskStartsTheQuotedPath) {
    EXPECT_FALSE(tasks->exists(kStartupTaskName));
    // The path holds a space, a percent sign and a double quote. The expected `Exec` line quotes
    // the whole path, doubles `%` to `%%`, and writes the quote as three backslashes followed by
    // the quote.
    ASSERT_TRUE(tasks->create(kStartupTaskName, "/opt/My Apps/100%/vpn\"client").ok());
    EXPECT_TRUE(tasks->exists(kStartupTaskName));
    EXPECT_EQ(entry(kStartupTaskName),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Velmora-VPN Client\n"
              "Exec=\"/opt/My Apps/100%%/vpn\\\\\"client\"\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    // Creating a task that already exists overwrites its entry.
    ASSERT_TRUE(tasks->create(kStartupTaskName, "/usr/bin/vpnclient").ok()) << "replacing an entry succeeds";
    EXPECT_NE(entry(kStartupTaskName).find("Exec=\"/usr/bin/vpnclient\"\n"), std::string::npos);
}

TEST_F(AutostartEntries, RemovingAMissingEntrySucceeds) {
    EXPECT_TRUE(tasks->remove(kStartupTaskName).ok());
    ASSERT_TRUE(tasks->create(kStartupTaskName, "/usr/bin/vpnclient").ok());
    EXPECT_TRUE(tasks->remove(kStartupTaskName).ok());
    // This path is the entry file for `kStartupTaskName`, so the check proves the file itself is
    // deleted.
    EXPECT_FALSE(fs::exists(dir + "/Velmora-VPN Client.desktop"));
    EXPECT_FALSE(tasks->exists(kStartupTaskName));
}

// A present file counts as off when it says `X-GNOME-Autostart-enabled=false` or `Hidden=true`.
TEST_F(AutostartEntries, EntryTheDesktopWasToldToSkipIsOff) {
    test::writeFile(dir + "/Velmora-VPN Client.desktop",
                    "[Desktop Entry]\nType=Application\nExec=/x\nX-GNOME-Autostart-enabled=false\n");
    EXPECT_FALSE(tasks->exists(kStartupTaskName));
    test::writeFile(dir + "/Velmora-VPN Client.desktop", "[Desktop Entry]\nType=Application\nExec=/x\nHidden=true\n");
    EXPECT_FALSE(tasks->exists(kStartupTaskName));
}

TEST_F(AutostartEntries, MigrationLeavesOnlyTheCurrentEntry) {
    // The legacy entry is written by hand, so the migration runs against real files rather than
    // the fake.
    test::writeFile(dir + "/WXTR-VPN Client.desktop", "[Desktop Entry]\nType=Application\nExec=/old\n");
    StartupControl control(
        *tasks, [] { return std::string("/usr/bin/vpnclient"); }, [] { return std::chrono::steady_clock::now(); });
    control.migrateLegacyStartupTask();
    EXPECT_FALSE(fs::exists(dir + "/WXTR-VPN Client.desktop"));
    EXPECT_TRUE(fs::exists(dir + "/Velmora-VPN Client.desktop"));
    EXPECT_TRUE(control.startupEnabled());
}

}  // namespace
