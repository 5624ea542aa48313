/*
 * Tests window drag, resize and maximize toggling against a fake window system. The fake replays a
 * scripted pointer and records each call it receives as a text event. Drag and resize run in the
 * background. waitIdle polls their busy flags for at most 500 × 5 ms = 2.5 s, and TearDown calls
 * it so that no motion outlives the fixture's fake.
 */
#include "winmotion.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/fakeshell.h"

using namespace vpn;
using test::FakeWindowSystem;

namespace {

void waitIdle() {
    for (int i = 0; i < 500 && (dragBusyNow() || resizeBusyNow()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

class WinMotion : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake window starts at x 300, y 200 with size 600 × 500; the events print it as left,
        // top, right, bottom (300 200 900 700).
        ws.work = rectW{0, 0, 1920, 1040};
        ws.rect = {300, 200, 600, 500};
    }
    void TearDown() override { waitIdle(); }
    FakeWindowSystem ws;
};

TEST_F(WinMotion, DragFollowsTheCursorUntilRelease) {
    // Each point is x, y and whether the button is held. The window moves by the pointer's offset
    // from the first point: (110, 105) − (100, 100) moves it to 310 205. The release point adds no
    // move.
    ws.scriptPointer({{100, 100, true}, {110, 105, true}, {130, 112, true}, {130, 112, false}});
    dragWindow(ws, 1);
    waitIdle();
    const auto e = ws.events();
    EXPECT_EQ(e, (std::vector<std::string>{"move 300 200", "move 310 205", "move 330 212"}));
}

TEST_F(WinMotion, DragSnapsToTheWorkAreaEdges) {
    // First move: an offset of −282 puts the window at 18, 18, which snaps to 0, 0. Second move:
    // the offset 1037, 331 puts it at 1337, 531. Its right edge at 1937 and bottom edge at 1031
    // are within 18 px of 1920 and 1040, so it snaps to 1320, 540.
    ws.scriptPointer({{500, 500, true}, {218, 318, true}, {1537, 831, true}, {0, 0, false}});
    dragWindow(ws, 1);
    waitIdle();
    const auto e = ws.events();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[1], "move 0 0") << "18 px from the left and top";
    EXPECT_EQ(e[2], "move 1320 540") << "18 px from the right and bottom";
}

TEST_F(WinMotion, SecondDragWhileOneRunsIsIgnored) {
    ws.scriptPointer({{0, 0, true}});  // held until the test lets go
    dragWindow(ws, 1);
    ASSERT_TRUE(dragBusyNow());
    dragWindow(ws, 1);
    // Waits for at least five pointer reads so the second dragWindow call has had time to act
    // before the button is released.
    for (int i = 0; i < 100 && ws.pointerReads() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ws.scriptPointer({{0, 0, false}});
    waitIdle();
    EXPECT_FALSE(dragBusyNow());
    for (const auto& e : ws.events()) EXPECT_EQ(e, "move 300 200") << "one drag, never moved";
}

TEST_F(WinMotion, MaximizedWindowsDoNotMove) {
    ws.maximized = true;
    ws.scriptPointer({{0, 0, true}, {50, 50, true}, {50, 50, false}});
    dragWindow(ws, 1);
    resizeWindow(ws, 1, "r");
    EXPECT_FALSE(dragBusyNow());
    EXPECT_FALSE(resizeBusyNow());
    EXPECT_TRUE(ws.events().empty());
}

TEST_F(WinMotion, ResizeFromTheLeftStopsAtTheMinimumWidth) {
    // The left edge follows the pointer: +50 gives left 350. A further +400 would leave width 200,
    // so left stops at 900 − 400 = 500. Each rect is followed by "round", and the release adds one
    // more.
    ws.scriptPointer({{300, 400, true}, {350, 400, true}, {700, 400, true}, {700, 400, false}});
    resizeWindow(ws, 1, "l");
    waitIdle();
    const auto e = ws.events();
    EXPECT_EQ(e, (std::vector<std::string>{"rect 300 200 900 700", "round", "rect 350 200 900 700", "round",
                                           "rect 500 200 900 700", "round", "round"}));
}

TEST_F(WinMotion, ResizeWithoutEdgesDoesNothing) {
    resizeWindow(ws, 1, "");
    EXPECT_FALSE(resizeBusyNow());
    EXPECT_TRUE(ws.events().empty());
}

TEST_F(WinMotion, MaximizeToggle) {
    // Not maximized: the corners are unrounded, then the window is maximized. Maximized: it is
    // restored, then rounded again.
    winToggleMaximize(ws, 1);
    ws.maximized = true;
    winToggleMaximize(ws, 1);
    EXPECT_EQ(ws.events(), (std::vector<std::string>{"unround", "maximize", "restore", "round"}));
}

}  // namespace
