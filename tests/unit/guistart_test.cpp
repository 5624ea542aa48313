#include "guistart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "store.h"
#include "support/fakeshell.h"
#include "support/scratch.h"
#include "widgetstate.h"

using namespace vpn;
using test::FakeWindowSystem;

namespace {

// Runs the start on a thread with stand-in parts that log into the fake
// window system, so the log shows the start's order.
class GuiStart : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears cached process state so that a store or widget state from an earlier test does
        // not carry over.
        resetProcessCaches();
        // The listener's port, 4567, is the one that every navigate address in these tests uses.
        s.openListener = [this]() -> Result<int> {
            ws.log("listen");
            if (listenFails) return Error("address in use");
            return 4567;
        };
        s.serveUI = [this] { ws.log("serve"); };
        s.pruneImportedNodes = [this] { ws.log("prune"); };
        s.migrateLegacyStartupTask = [this] { ws.log("migrate"); };
        s.startBackgroundTasks = [this] { ws.log("tasks"); };
        s.loadSavedUILang = [this] { ws.log("lang"); };
        // English labels and an offline state fix the tray row texts that the tests look up.
        s.uiEnglish = [] { return true; };
        s.connected = [] { return false; };
        s.reconnecting = [] { return false; };
        s.toggleConnectFromTray = [this] { ws.log("toggle connect"); };
        s.silentAutoConnect = [this] { ws.log("auto connect"); };
        s.disconnect = [this] { ws.log("disconnect"); };
    }
    // Only a started loop is quit through the tray and joined; the desktop shell that the start
    // installed is then removed.
    void TearDown() override {
        if (loop.joinable()) {
            quit();
            loop.join();
        }
        installDesktopShell(nullptr);
        resetProcessCaches();
    }
    void start() {
        loop = std::thread([this] { runGUIWith({ws, tray, widget}, s); });
    }
    // The tray's quit row, as the user would choose it.
    void quit() {
        // The tray's menu exists only after tray.start.
        ASSERT_TRUE(ws.waitFor("tray.start"));
        for (auto& item : tray.itemsFn()) {
            if (item.Label == "Quit (disconnect)") item.OnClick();
        }
    }
    std::vector<std::string> prefix(std::size_t n) {
        auto e = ws.events();
        e.resize(std::min(n, e.size()));
        return e;
    }
    // NoAutoConnect is stored inverted, so autoConnect = true saves false there.
    void saveLoginEntry(bool autoConnect, bool widgetOn = false) {
        Store st;
        st.serversNull = false;
        SavedServer e;
        e.ID = "a1";
        e.Username = "alice";
        e.profile.Server = "node.example";
        st.Servers.push_back(e);
        st.Selected = "a1";
        st.NoAutoConnect = !autoConnect;
        st.WidgetOn = widgetOn;
        ASSERT_TRUE(saveStore(st).ok());
    }

    // The start keeps what it made for the life of the process, and its
    // window tasks may still call the stand-ins after a test: they live on.
    struct Fakes {
        FakeWindowSystem ws;
        test::FakeTray tray{ws};
        test::FakeWidget widget{ws};
    };
    // Each call appends a new set to a list that is never destroyed, so no test reuses another
    // test's fakes and none of them are freed.
    static Fakes& freshFakes() {
        static auto* all = new std::vector<std::unique_ptr<Fakes>>();
        all->push_back(std::make_unique<Fakes>());
        return *all->back();
    }

    test::ScratchDataDir scratch;
    // Must be declared before the three references below, which are initialised from it in
    // declaration order.
    Fakes& fakes = freshFakes();
    FakeWindowSystem& ws = fakes.ws;
    test::FakeTray& tray = fakes.tray;
    test::FakeWidget& widget = fakes.widget;
    GuiServices s;
    bool listenFails = false;
    std::thread loop;
};

TEST_F(GuiStart, EmptyStoreOpensTheWindowAtOnceAfterTheStartSteps) {
    start();
    ASSERT_TRUE(ws.waitFor("navigate http://127.0.0.1:4567/"));
    // The tray starts before the window is created, and both follow the six start steps.
    EXPECT_EQ(prefix(8), (std::vector<std::string>{"listen", "prune", "migrate", "serve", "tasks", "lang", "tray.start",
                                                   "create 940x480"}));
    EXPECT_EQ(tray.tooltip.rfind("Velmora-VPN ", 0), 0u);
    const auto e = ws.events();
    // An empty store has nothing to connect to, so no auto-connect runs.
    EXPECT_EQ(std::count(e.begin(), e.end(), "auto connect"), 0);
}

TEST_F(GuiStart, SavedLoginWithAutoConnectStaysInTheTray) {
    saveLoginEntry(true);
    start();
    ASSERT_TRUE(ws.waitFor("auto connect"));
    // 400 ms gives a wrongly opened window time to appear.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(ws.windowsOpened(), 0);
    // Opening from the tray still works when the start left the window closed.
    tray.onOpen();  // the tray opens the window
    EXPECT_TRUE(ws.waitFor("navigate http://127.0.0.1:4567/"));
}

TEST_F(GuiStart, SavedLoginWithoutAutoConnectNeitherConnectsNorOpens) {
    saveLoginEntry(false);
    start();
    ASSERT_TRUE(ws.waitFor("tray.start"));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto e = ws.events();
    EXPECT_EQ(std::count(e.begin(), e.end(), "auto connect"), 0);
    EXPECT_EQ(ws.windowsOpened(), 0);
}

TEST_F(GuiStart, QuitFromTheTrayRunsTheQuitSequenceAndKeepsTheWidgetSwitch) {
    saveLoginEntry(false, true);
    start();
    // The saved widget switch opens the widget at start.
    ASSERT_TRUE(ws.waitFor("widget.open"));
    quit();
    loop.join();
    const auto e = ws.events();
    const std::vector<std::string> tail(e.end() - 3, e.end());
    // Quitting closes the widget but must leave the stored switch on.
    EXPECT_EQ(tail, (std::vector<std::string>{"disconnect", "widget.close", "tray.close"}));
    EXPECT_TRUE(loadStore().WidgetOn) << "the widget comes back at the next start";
}

TEST_F(GuiStart, ListenerFailureShowsTheErrorAndStartsNothing) {
    listenFails = true;
    // Runs on the test's own thread: with the listener failing, runGUIWith returns after the box
    // and logs nothing else.
    runGUIWith({ws, tray, widget}, s);
    EXPECT_EQ(ws.events(),
              (std::vector<std::string>{"listen",
                                        "box Tunlet - 错误 | 无法启动界面服务 / Failed to start the UI service: "
                                        "address in use | 16"}));
}

TEST_F(GuiStart, TrayTogglesTheWidgetAndTheStoredSwitch) {
    saveLoginEntry(false);
    start();
    ASSERT_TRUE(ws.waitFor("tray.start"));
    auto rowLabeled = [this](const std::string& label) {
        for (auto& item : tray.itemsFn()) {
            if (item.Label == label) return item;
        }
        return TrayMenuItem{};
    };
    // Row 3 names the saved user and shows the offline state, because connected() returns false.
    EXPECT_EQ(tray.itemsFn()[3].Label, "Account: alice (offline)");
    rowLabeled("Desktop speed widget").OnClick();
    EXPECT_TRUE(ws.waitFor("widget.open"));
    EXPECT_TRUE(loadStore().WidgetOn);
    // Once the widget is on, its row carries a check mark, and choosing that row closes the widget
    // and clears the stored switch.
    rowLabeled("✓ Desktop speed widget").OnClick();
    EXPECT_TRUE(ws.waitFor("widget.close"));
    EXPECT_FALSE(loadStore().WidgetOn);
}

TEST_F(GuiStart, OneWidgetAtATimeAndItsOwnClicks) {
    saveLoginEntry(false, true);
    start();
    ASSERT_TRUE(ws.waitFor("widget.open"));
    // A second show while the widget is open raises it instead of opening another.
    desktopShell().showWidget();  // the page's toggle while it is open
    EXPECT_TRUE(ws.waitFor("widget.raise"));
    auto e = ws.events();
    EXPECT_EQ(std::count(e.begin(), e.end(), "widget.open"), 1);

    // A double-click on the widget opens the main window.
    widget.events.onDoubleClick();  // opens the main window
    EXPECT_TRUE(ws.waitFor("navigate http://127.0.0.1:4567/"));
    // A right-click closes the widget, clears the stored switch and drops the running count to
    // zero.
    widget.events.onRightClick();  // switches itself off
    EXPECT_TRUE(ws.waitFor("widget.close"));
    EXPECT_FALSE(loadStore().WidgetOn);
    EXPECT_EQ(widgetState().widgetRunning.load(), 0);
    // With the widget closed, a show opens a new one.
    desktopShell().showWidget();
    e = ws.events();
    EXPECT_EQ(std::count(e.begin(), e.end(), "widget.open"), 2) << "shown again after it closed";
}

TEST_F(GuiStart, WindowRoutesReachTheOpenWindow) {
    start();
    ASSERT_TRUE(ws.waitFor("navigate http://127.0.0.1:4567/"));
    desktopShell().minimizeMainWindow();
    desktopShell().toggleMaximizeMainWindow();
    // The clipboard text is read through the desktop shell from the fake window system.
    EXPECT_EQ(desktopShell().readClipboardText().value(), "tunlet://clip");
    desktopShell().closeMainWindow();
    // Closing through the desktop shell destroys the window.
    EXPECT_TRUE(ws.waitFor("destroy"));
    const auto e = ws.events();
    EXPECT_NE(std::find(e.begin(), e.end(), "minimize"), e.end());
    EXPECT_NE(std::find(e.begin(), e.end(), "maximize"), e.end());
}

}  // namespace
