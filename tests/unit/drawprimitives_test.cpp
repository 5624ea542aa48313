/*
 * Checks the pixel drawing helpers on small in-memory surfaces: alpha blending with clipping, the
 * anti-aliased edge of a filled disc, the share of an arc sweep, conversion from an angle to a
 * point, the log-scale position helper and line width. Colours are given as {r, g, b} but stored
 * four bytes per pixel, with red at offset 2 and alpha at offset 3.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "widgetdraw.h"

using namespace vpn;

namespace {

// Reads the red byte of pixel (x, y): rows are width pixels of four bytes each, so (1, 1) on a
// 4-wide surface starts at byte (1·4+1)·4 = 20.
int red(PixelSurface& s, int x, int y) { return s.bytes[(static_cast<std::size_t>(y) * s.width + x) * 4 + 2]; }

TEST(DrawPrimitives, BlendMixesAndClips) {
    PixelSurface s(4, 4);
    // On a zeroed surface, half strength halves each channel: red 200 gives 100 at offset 2, blue
    // 50 gives 25 at offset 0, and alpha becomes 127, not 128.
    blend(s.view(), 1, 1, {200, 100, 50}, 0.5);
    const std::uint8_t* p = &s.bytes[(1 * 4 + 1) * 4];
    EXPECT_EQ(p[0], 25);
    EXPECT_EQ(p[1], 50);
    EXPECT_EQ(p[2], 100);
    EXPECT_EQ(p[3], 127);
    blend(s.view(), 1, 1, {10, 10, 10}, 7);  // capped at 1
    EXPECT_EQ(p[2], 10);
    EXPECT_EQ(p[3], 255);
    // Pixels off either side and a zero strength must leave the surface untouched, so pixel (0, 0)
    // keeps red 0.
    blend(s.view(), -1, 0, {255, 255, 255}, 1);
    blend(s.view(), 4, 0, {255, 255, 255}, 1);
    blend(s.view(), 0, 0, {255, 255, 255}, 0);
    EXPECT_EQ(s.bytes[2], 0);
}

TEST(DrawPrimitives, DiscEdgeIsARampCentredOutsideTheRadius) {
    PixelSurface s(40, 40);
    fillDisc(s.view(), 20, 20, 10, {255, 0, 0}, 1);
    EXPECT_EQ(red(s, 20, 20), 255);
    EXPECT_EQ(red(s, 28, 20), 255);
    // Pixel centre (29.5, 20.5) lies 9.51 px out: coverage (0.6 + 10 − 9.51) / 1.2 = 0.906.
    EXPECT_EQ(red(s, 29, 20), 230);
    // 10.51 px out: coverage (0.6 + 10 − 10.51) / 1.2 = 0.074.
    EXPECT_EQ(red(s, 30, 20), 18);
    // At 11.51 px out the coverage (0.6 + 10 − 11.51) / 1.2 is negative, so the pixel is not
    // drawn.
    EXPECT_EQ(red(s, 31, 20), 0);
}

// Start and end are fractions of a sweep that begins at 135°. Pixel (24, 50) lies about 25.5 px
// left of centre, inside the ring between radii 20 and 30.
TEST(DrawPrimitives, ArcCoversOnlyItsShareOfTheSweep) {
    PixelSurface s(100, 100);
    fillArc(s.view(), 50, 50, 30, 20, 0, 0.5, {255, 0, 0}, 1);  // 135° to 270°
    EXPECT_EQ(red(s, 24, 50), 255) << "180°";
    EXPECT_EQ(red(s, 74, 50), 0) << "0°: outside the share";
    EXPECT_EQ(red(s, 50, 50), 0) << "inside the inner radius";
    PixelSurface empty(100, 100);
    // Equal start and end fractions must draw no pixel at all.
    fillArc(empty.view(), 50, 50, 30, 20, 0.5, 0.5, {255, 0, 0}, 1);
    for (std::size_t i = 2; i < empty.bytes.size(); i += 4) ASSERT_EQ(empty.bytes[i], 0);
}

TEST(DrawPrimitives, AnglesAndLogPosition) {
    // Screen y grows downward, so 90° from (10, 10) at radius 5 lands at (10, 15).
    const auto [x, y] = deg2xy(10, 10, 5, 90);
    EXPECT_NEAR(x, 10, 1e-9);
    EXPECT_NEAR(y, 15, 1e-9) << "90° points down";
    // logFrac keeps the fractional part of log10: 500 gives 2.699 − 2 = log10 5, 1000 gives 0, and
    // inputs at or below 1 give 0.
    EXPECT_EQ(logFrac(1), 0);
    EXPECT_EQ(logFrac(0.5), 0);
    EXPECT_NEAR(logFrac(500), std::log10(5), 1e-12);
    EXPECT_NEAR(logFrac(1000), 0, 1e-12);
}

TEST(DrawPrimitives, LineHasItsWidth) {
    PixelSurface s(40, 40);
    drawLineAA(s.view(), 5, 20, 35, 20, {255, 0, 0}, 4);
    EXPECT_EQ(red(s, 20, 19), 255);
    EXPECT_EQ(red(s, 20, 20), 255);
    EXPECT_EQ(red(s, 20, 24), 0);
}

}  // namespace
