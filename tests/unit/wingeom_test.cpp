/*
 * Table-driven tests for the window geometry helpers. They cover the main window size from screen
 * size and remembered geometry, and snapping within 18 px of the work area edges. They also cover
 * resizing from named edges down to a 400 × 432 minimum, whether a geometry may be remembered, and
 * the corner radius and widget size and position by DPI scale. Each case carries a name that is
 * streamed into the failure message.
 */
#include "wingeom.h"

#include <gtest/gtest.h>

using namespace vpn;

namespace {

// remembered is empty when no geometry was stored; wantW and wantH are the expected result.
struct SizeCase {
    const char* name;
    int screenW, screenH;
    std::optional<WinGeom> remembered;
    int wantW, wantH;
};

TEST(MainWindowSize, FromScreenAndMemory) {
    // The expected values encode these rules. Width is 940, capped at nine tenths of the screen
    // width: 1000 gives 900. Height is two thirds of the screen height: 900 gives 600, 720 gives
    // 480, 800 gives 533. A remembered size larger than 94 % of the screen is cut to 94 % with the
    // fraction dropped: 1280 × 0.94 = 1203.2 gives 1203, 720 × 0.94 = 676.8 gives 676. A zero
    // screen behaves as 1600 × 900.
    const SizeCase cases[] = {
        {"no screen size: 1600x900 fallback", 0, 0, std::nullopt, 940, 600},
        {"small screen, no memory", 1280, 720, std::nullopt, 940, 480},
        {"narrow screen: nine tenths", 1000, 800, std::nullopt, 900, 533},
        {"remembered size kept", 1920, 1080, WinGeom{10, 20, 1000, 700}, 1000, 700},
        {"remembered size above 94 %", 1280, 720, WinGeom{0, 0, 1900, 1000}, 1203, 676},
        {"remembered height only above 94 %", 1600, 900, WinGeom{5, 5, 800, 899}, 800, 846},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mainWindowSize(c.screenW, c.screenH, c.remembered), std::make_pair(c.wantW, c.wantH)) << c.name;
    }
}

TEST(SnapEdges, WithinEighteenPixelsSnapsFlush) {
    const rectW work{0, 0, 1920, 1040};
    struct Case {
        const char* name;
        int x, y, w, h;
        int wantX, wantY;
    } cases[] = {
        {"18 px from left and top", 18, 18, 400, 400, 0, 0},
        {"19 px from left and top", 19, 19, 400, 400, 19, 19},
        {"18 px beyond the left edge", -18, 500, 400, 400, 0, 500},
        {"18 px from the right and bottom", 1502, 622, 400, 400, 1520, 640},
        {"19 px from the right and bottom", 1501, 621, 400, 400, 1501, 621},
        {"as wide as the work area: left wins", 10, 10, 1920, 1040, 0, 0},
        {"both horizontal edges in range, right nearer: left still wins", 15, 300, 1900, 400, 0, 300},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(snapEdges(c.x, c.y, c.w, c.h, work), std::make_pair(c.wantX, c.wantY)) << c.name;
    }
}

TEST(SnapEdges, WorkAreaWithOffsetAndWithoutOne) {
    // With an offset work area the distances are measured from its own left and top: 110 is 10
    // from 100, 45 is 5 from 40. With no work area, nothing snaps.
    EXPECT_EQ(snapEdges(110, 45, 300, 300, rectW{100, 40, 1000, 800}), std::make_pair(100, 40));
    EXPECT_EQ(snapEdges(3, 3, 300, 300, std::nullopt), std::make_pair(3, 3));
}

TEST(ResizeRect, EdgesAndLimits) {
    // rectW is left, top, right, bottom, as the 600 × 500 note shows.
    const rectW start{100, 100, 700, 600};  // 600 x 500
    struct Case {
        const char* name;
        int dx, dy;
        const char* edges;
        rectW want;
    } cases[] = {
        {"right edge out", 50, 0, "r", {100, 100, 750, 600}},
        {"left edge in past the limit: right stays, width 400", 350, 0, "l", {300, 100, 700, 600}},
        {"right edge in past the limit: left stays", -350, 0, "r", {100, 100, 500, 600}},
        {"top edge down past the limit: bottom stays, height 432", 0, 200, "t", {100, 168, 700, 600}},
        {"bottom edge up past the limit: top stays", 0, -200, "b", {100, 100, 700, 532}},
        {"bottom-right corner", 30, 40, "br", {100, 100, 730, 640}},
        {"top-left corner past both limits", 500, 500, "tl", {300, 168, 700, 600}},
        {"a right-edge drag ignores vertical motion", 10, 77, "r", {100, 100, 710, 600}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resizeRect(start, c.dx, c.dy, c.edges), c.want) << c.name;
    }
}

// The minimum is inclusive: 400 × 432 may be recorded, one pixel less on either side may not, and
// a maximized window is never recorded.
TEST(GeomRecordable, NeitherMaximizedNorBelowTheMinimum) {
    EXPECT_TRUE(geomRecordable(400, 432, false));
    EXPECT_FALSE(geomRecordable(399, 600, false));
    EXPECT_FALSE(geomRecordable(800, 431, false));
    EXPECT_FALSE(geomRecordable(800, 600, true));
}

TEST(GeomMem, EmptyUntilPut) {
    geomMem g;
    EXPECT_FALSE(g.get().has_value());
    g.put(1, 2, 3, 4);
    EXPECT_EQ(g.get(), (WinGeom{1, 2, 3, 4}));
}

// The radius is 20 × dpi / 96 with a floor of 20: 144 gives 30, 120 gives 25, and 72 would give
// 15, so it becomes 20.
TEST(CornerRadius, ScalesWithDpiNeverBelowTwenty) {
    EXPECT_EQ(cornerRadius(72), 20);
    EXPECT_EQ(cornerRadius(96), 20);
    EXPECT_EQ(cornerRadius(144), 30);
    EXPECT_EQ(cornerRadius(120), 25);
}

// The widget sits 24 × scale from the right edge and 70 × scale below the work area top; at scale
// 1.5 with top 30 that is 30 + 105 = 135.
TEST(WidgetPlacement, TopRightOfTheWorkAreaByDpi) {
    const rectW work{0, 0, 1920, 1040};
    // 96 DPI: scale 1.
    EXPECT_EQ(widgetSurfaceSize(1.0), std::make_pair(190, 516));
    EXPECT_EQ(widgetPos(190, 516, std::nullopt, work, 1.0), std::make_pair(1920 - 190 - 24, 70));
    // 144 DPI: scale 1.5, 285 x 774, 36 px from the right, 105 px below the top.
    EXPECT_EQ(widgetSurfaceSize(1.5), std::make_pair(285, 774));
    EXPECT_EQ(widgetPos(285, 774, std::nullopt, rectW{0, 30, 2560, 1400}, 1.5), std::make_pair(2560 - 285 - 36, 135));
}

TEST(WidgetPlacement, RememberedPlaceThenFallback) {
    // A remembered position is used as is; with neither memory nor a work area, a fixed fallback
    // point is returned.
    EXPECT_EQ(widgetPos(190, 516, WinGeom{300, 40, 190, 516}, rectW{0, 0, 1920, 1040}, 1.0), std::make_pair(300, 40));
    EXPECT_EQ(widgetPos(190, 516, std::nullopt, std::nullopt, 1.0), std::make_pair(1200, 90));
}

}  // namespace
