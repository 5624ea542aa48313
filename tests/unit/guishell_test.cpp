/*
 * Tests the GUI shell that owns the main web-view window, running its main loop on a test thread
 * against FakeWindowSystem, which logs every window call as a text event. Show requests pass
 * through a one-token ShowQueue, so repeated requests collapse into one window, and a request made
 * while the window is open waits until it closes. A page request either opens the window at that
 * page or, with the window open, runs a goto script and raises the window. Quitting ends any open
 * window, then runs the three quit steps once, in the order given to the constructor.
 */
#include "guishell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "support/fakeshell.h"
#include "support/scratch.h"

using namespace vpn;
using test::FakeWindowSystem;

namespace {

constexpr const char* kBase = "http://127.0.0.1:5555/";

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// A GUI shell whose main loop runs on a thread of the test.
class GuiShellTest : public ::testing::Test {
protected:
    // Each quit step logs its own name, so tests can check that the steps run and in which order.
    void SetUp() override {
        gui = std::make_unique<GuiShell>(
            ws, kBase,
            GuiShell::QuitSteps{[this] { ws.log("disconnect"); }, [this] { ws.log("widget.close"); },
                                [this] { ws.log("tray.close"); }});
        loop = std::thread([this] { gui->mainLoop(); });
    }
    // The loop must end and be joined before the shell is destroyed, because the loop thread still
    // uses the shell.
    void TearDown() override {
        gui->guiRequestQuit();
        loop.join();
        gui.reset();
    }
    // Waits until the n-th window is open.
    bool opened(int n) {
        // Polls every 10 ms for up to 5 s.
        for (int i = 0; i < 500 && ws.windowsOpened() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return ws.windowsOpened() >= n;
    }

    test::ScratchDataDir scratch;
    FakeWindowSystem ws;
    std::unique_ptr<GuiShell> gui;
    std::thread loop;
};

TEST_F(GuiShellTest, ShowOpensOneWindowSizedForTheScreen) {
    gui->guiShow();
    gui->guiShow();  // dropped: the slot is taken or the window is open
    ASSERT_TRUE(ws.waitFor("navigate http://127.0.0.1:5555/"));
    const auto options = ws.lastOptions();
    EXPECT_EQ(options.title.rfind("Velmora-VPN ", 0), 0u);
    // The web view keeps its data in webview-client under the data folder.
    EXPECT_EQ(options.userDataDir, scratch.dataDir() + "/webview-client");
    EXPECT_FALSE(options.devTools);
    EXPECT_FALSE(options.contextMenu);
    EXPECT_TRUE(options.autoFocus);
    const auto e = ws.events();
    // The sixth opening event is compared with itself, so only the first five are fixed: creation
    // at 940x480 and the 400x432 minimum, then the size, strip and round calls.
    const std::vector<std::string> opening(e.begin(), e.begin() + 6);
    EXPECT_EQ(opening, (std::vector<std::string>{"create 940x480", "size min 400x432", "size none 940x480", "strip",
                                                 "round", opening[5]}));
    EXPECT_TRUE(gui->currentHwnd().has_value());
    EXPECT_EQ(ws.windowsOpened(), 1);
}

TEST_F(GuiShellTest, ShowWhileOpenReopensAfterClose) {
    gui->guiShow();
    ASSERT_TRUE(opened(1));
    gui->guiShow();  // stays in the slot while the window is open
    // Gives the loop time to act, so that a second window would already have been counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ws.windowsOpened(), 1);
    // Closing the window frees the waiting request to open a new one.
    ws.closeWindow();
    EXPECT_TRUE(opened(2)) << "the waiting request opens the window again";
}

TEST_F(GuiShellTest, PageWithoutWindowOpensOnThatPage) {
    gui->guiShowPage("account");
    gui->guiShowPage("stats");  // last writer wins
    ASSERT_TRUE(ws.waitFor("navigate http://127.0.0.1:5555/#stats"));
    ws.closeWindow();
    gui->guiShow();
    ASSERT_TRUE(opened(2));
    EXPECT_TRUE(ws.waitFor("navigate http://127.0.0.1:5555/")) << "the page is used once";
}

TEST_F(GuiShellTest, PageWithWindowRunsTheNavigationScriptAndRaises) {
    gui->guiShow();
    ASSERT_TRUE(ws.waitFor("navigate http://127.0.0.1:5555/"));
    gui->guiShowPage("servers");
    // With the window open, the page is reached by running gotoScript in the page and raising the
    // window, not by opening another window.
    EXPECT_TRUE(ws.waitFor("eval goto('servers')"));
    EXPECT_TRUE(ws.waitFor("front"));
    EXPECT_EQ(ws.windowsOpened(), 1);
}

TEST_F(GuiShellTest, RememberedGeometryReopensWhereItWas) {
    ws.rect = {50, 60, 1000, 700};
    ws.screen = {1280, 720};
    gui->guiShow();
    ASSERT_TRUE(opened(1));
    // The recorder samples at once; give it the first sample.
    for (int i = 0; i < 200 && !gui->lastGeom().get(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The recorded geometry is the window's own rectangle, unchanged by the screen size; the clamp
    // is applied only when the window reopens.
    ASSERT_EQ(gui->lastGeom().get(), (WinGeom{50, 60, 1000, 700}));
    ws.closeWindow();
    gui->guiShow();
    ASSERT_TRUE(opened(2));
    ASSERT_TRUE(ws.waitFor("move 50 60"));
    // 700 is above 94 % of 720: clamped to 676; the position is kept.
    EXPECT_EQ(ws.lastOptions().width, 1000);
    EXPECT_EQ(ws.lastOptions().height, 676);
}

TEST_F(GuiShellTest, MaximizedOrSmallWindowsAreNotRemembered) {
    ws.maximized = true;
    gui->guiShow();
    ASSERT_TRUE(opened(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A maximized window is not recorded, even after 100 ms.
    EXPECT_FALSE(gui->lastGeom().get().has_value());
    ws.maximized = false;
    // 399 px is narrower than the 400x432 minimum set at creation, and such a rectangle is not
    // recorded either; 600 ms gives the recorder time to sample it.
    ws.rect = {0, 0, 399, 600};
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_FALSE(gui->lastGeom().get().has_value());
}

TEST_F(GuiShellTest, CloseLeavesTheClientRunningWithoutAWindow) {
    gui->guiShow();
    ASSERT_TRUE(opened(1));
    // Closing the window from code destroys it and clears the handle, but it does not start
    // quitting.
    gui->closeMainWindow();
    ASSERT_TRUE(ws.waitFor("destroy"));
    for (int i = 0; i < 200 && gui->currentHwnd(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(gui->currentHwnd().has_value());
    EXPECT_FALSE(gui->quitting());
}

TEST(GuiShellQuit, QuitWithWindowOpenEndsItThenRunsTheSequenceOnce) {
    test::ScratchDataDir scratch;
    FakeWindowSystem ws;
    GuiShell gui(ws, kBase,
                 {[&] { ws.log("disconnect"); }, [&] { ws.log("widget.close"); }, [&] { ws.log("tray.close"); }});
    std::thread loop([&] { gui.mainLoop(); });
    gui.guiShow();
    ASSERT_TRUE(ws.waitFor("navigate http://127.0.0.1:5555/"));
    gui.guiRequestQuit();
    // A second quit request must not repeat the sequence: terminate and disconnect each appear
    // only once.
    gui.guiRequestQuit();
    loop.join();
    const auto e = ws.events();
    EXPECT_EQ(std::count(e.begin(), e.end(), "terminate"), 1);
    EXPECT_EQ(std::count(e.begin(), e.end(), "disconnect"), 1);
    // The quit steps run last, after the window has been ended.
    const std::vector<std::string> tail(e.end() - 3, e.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"disconnect", "widget.close", "tray.close"}));
}

TEST(GuiShellQuit, WebViewThatCannotStartShowsTheBoxOnceAndQuits) {
    test::ScratchDataDir scratch;
    FakeWindowSystem ws;
    // When the web view can't be created, the shell shows an error box with flags 16 once and then
    // quits by itself, so the loop ends without any quit request.
    ws.failCreate = true;
    GuiShell gui(ws, kBase,
                 {[&] { ws.log("disconnect"); }, [&] { ws.log("widget.close"); }, [&] { ws.log("tray.close"); }});
    std::thread loop([&] { gui.mainLoop(); });
    gui.guiShow();
    loop.join();
    const auto e = ws.events();
    EXPECT_EQ(std::count(e.begin(), e.end(), "box Tunlet - 错误 | no web view here | 16"), 1);
    EXPECT_TRUE(contains(e, "disconnect"));
    EXPECT_TRUE(gui.quitting());
}

TEST(GuiShellQuit, QuitWithoutWindowEndsTheLoop) {
    FakeWindowSystem ws;
    int steps = 0;
    // Without a window, a quit request runs all three steps and ends the loop with nothing opened.
    GuiShell gui(ws, kBase, {[&] { ++steps; }, [&] { ++steps; }, [&] { ++steps; }});
    std::thread loop([&] { gui.mainLoop(); });
    gui.guiRequestQuit();
    loop.join();
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(ws.windowsOpened(), 0);
}

TEST(GotoScript, PageNameStaysInsideTheString) {
    EXPECT_EQ(gotoScript("stats"), "goto('stats')");
    // Single quotes in the page name are escaped with a backslash, so the name can't close the
    // string and add script.
    EXPECT_EQ(gotoScript("a');alert('x"), "goto('a\\');alert(\\'x')");
}

TEST(ShowQueue, HoldsOneToken) {
    ShowQueue q;
    // A second put while a token is waiting adds nothing; one take succeeds and the next one times
    // out.
    q.put();
    q.put();
    EXPECT_TRUE(q.take(std::chrono::milliseconds(1)));
    EXPECT_FALSE(q.take(std::chrono::milliseconds(1)));
}

}  // namespace
