/*
 * Renders the traffic widget into an in-memory 32-bit surface and checks chosen pixels, the gauge
 * animation state and the text requests a frame makes. widgetComposeFrame reads WidgetFrameInputs,
 * moves each WidgetAnim gauge toward its target and paints into the surface, sending labels to the
 * text painter when one is given. Gauges 0 to 3 are download, upload, session and lifetime, each
 * drawn with three texts. The same WidgetAnim passed to successive frames carries the easing from
 * one frame to the next.
 */
#include "widgetframe.h"

#include <gtest/gtest.h>

#include <tuple>

#include "widgetdraw.h"

using namespace vpn;

namespace {

using Pixel = std::tuple<int, int, int>;  // red, green, blue

// Surface bytes are blue, green, red, alpha per pixel, with rows packed at width × 4, so the
// channels are read back in reverse order.
Pixel at(PixelSurface& s, int x, int y) {
    const std::uint8_t* p = &s.bytes[(static_cast<std::size_t>(y) * s.width + x) * 4];
    return {p[2], p[1], p[0]};
}

// Geometry at scale 1 on the 190 x 516 surface: the download gauge's centre
// is (95, 82.146) and the middle of its band lies 43.546 px out. These pixels
// sit in the middle of that band, between the major ticks (whose dots reach
// into the band's inner edge).
constexpr int kBand202X = 54, kBand202Y = 65;   // 202.5°: a third of the sweep
// These follow x = 95 + 43.546·cos θ and y = 82.146 + 43.546·sin θ, truncated, with y growing
// downward. At 247.5° that gives 78.3 and 41.9.
constexpr int kBand247X = 78, kBand247Y = 41;   // 247.5°
constexpr int kBand292X = 111, kBand292Y = 41;  // 292.5°
constexpr int kBand315X = 125, kBand315Y = 51;  // 315°: two thirds of the sweep
// Far from every shape.
constexpr int kBgX = 20, kBgY = 250;

// Converts Mbps to bytes per second, so 15 Mbps becomes 1,875,000 B/s.
WidgetFrameInputs connectedAt(double downMbps) {
    WidgetFrameInputs in;
    in.live = true;
    in.downSpeed = downMbps * 1'000'000 / 8;
    return in;
}

// A frame whose download gauge already shows `fraction` (no smoothing left).
PixelSurface frameWithDownload(double fraction, const WidgetFrameInputs& in) {
    PixelSurface s(190, 516);
    WidgetAnim anim;
    // Presets the gauge at its target so a single frame draws it without the per-frame easing,
    // with the value converted back to Mbps.
    anim.gauges[0] = {fraction, in.downSpeed * 8 / 1'000'000};
    widgetComposeFrame(s.view(), in, anim, nullptr);
    return s;
}

TEST(WidgetFrame, FilledBandHasTheAccentTrackAndBackgroundElsewhere) {
    auto s = frameWithDownload(0.5, connectedAt(15));  // half the 30 Mbps default scale
    // Heat at half scale: a quarter of the way from (234, 209, 156) to (255, 59, 48).
    EXPECT_EQ(at(s, kBand202X, kBand202Y), Pixel(239, 171, 129));
    EXPECT_EQ(at(s, kBand315X, kBand315Y), Pixel(51, 49, 59)) << "unfilled: the dark track";
    EXPECT_EQ(at(s, kBgX, kBgY), Pixel(21, 19, 25)) << "the dark background's gradient and glow";
}

TEST(WidgetFrame, FullScaleColoursTheBandRed) {
    auto s = frameWithDownload(1.0, connectedAt(30));
    // At full scale the whole filled band carries the heat's end colour.
    EXPECT_EQ(at(s, kBand247X, kBand247Y), Pixel(255, 59, 48));
    EXPECT_EQ(at(s, kBand292X, kBand292Y), Pixel(255, 59, 48));
}

TEST(WidgetFrame, SpeedFillsAgainstTheAccountBandwidth) {
    // Each frame moves a fifth of the way to the target: from empty, one
    // frame shows a fifth of it. 15 Mbps is half of the 30 Mbps default and
    // 0.15 of a known 100 Mbps.
    PixelSurface s(190, 516);
    WidgetFrameInputs in = connectedAt(15);
    WidgetAnim anim;
    widgetComposeFrame(s.view(), in, anim, nullptr);
    // The target is 15/30 = 0.5, so a fifth of the way from 0 gives 0.1. The shown value eases the
    // same way: 15/5 = 3 Mbps.
    EXPECT_NEAR(anim.gauges[0].fraction, 0.1, 1e-12);
    EXPECT_NEAR(anim.gauges[0].value, 3, 1e-9);

    in.bandwidthMbps = 100;
    WidgetAnim anim2;
    widgetComposeFrame(s.view(), in, anim2, nullptr);
    // 15/100 = 0.15, and a fifth of that is 0.03.
    EXPECT_NEAR(anim2.gauges[0].fraction, 0.03, 1e-12);

    // A bandwidth of 0 falls back to the 30 Mbps scale. 80,000,000 B/s is 640 Mbps, clamped to
    // fraction 1, and starting at 1 the gauge stays exactly 1.0.
    in.bandwidthMbps = 0;
    in.downSpeed = 80'000'000;  // far above the scale: full, never more
    WidgetAnim anim3;
    anim3.gauges[0] = {1, 640};
    widgetComposeFrame(s.view(), in, anim3, nullptr);
    EXPECT_EQ(anim3.gauges[0].fraction, 1.0);
}

TEST(WidgetFrame, DisconnectedGaugesFallSmoothly) {
    WidgetFrameInputs in = connectedAt(30);
    in.sessDown = 5'000'000;
    in.lifeDown = 7'000'000;
    PixelSurface s(190, 516);
    WidgetAnim anim;
    anim.gauges[0] = {1, 30};
    anim.gauges[2] = {0.9, 5'000'000};
    in.live = false;
    widgetComposeFrame(s.view(), in, anim, nullptr);
    EXPECT_NEAR(anim.gauges[0].fraction, 0.8, 1e-12) << "a fifth of the way down per frame";
    EXPECT_NEAR(anim.gauges[2].fraction, 0.72, 1e-12);
    for (int i = 0; i < 30; ++i) widgetComposeFrame(s.view(), in, anim, nullptr);  // about a second
    EXPECT_LT(anim.gauges[0].fraction, 0.002);
    EXPECT_LT(anim.gauges[2].fraction, 0.002);
    EXPECT_GT(anim.gauges[3].fraction, 0.12) << "the lifetime gauge still shows the stored total";
}

TEST(WidgetFrame, ConnectionDotGreenWhenLiveMutedOtherwise) {
    PixelSurface s(190, 516);
    WidgetAnim anim;
    WidgetFrameInputs in;
    widgetComposeFrame(s.view(), in, anim, nullptr);
    // (82, 79, 89) is the muted dot. Once live, the same pixel turns mostly green with some blue
    // and little red.
    EXPECT_EQ(at(s, 177, 11), Pixel(82, 79, 89));
    in.live = true;
    widgetComposeFrame(s.view(), in, anim, nullptr);
    const auto [r, g, b] = at(s, 177, 11);
    EXPECT_GT(g, 150);
    EXPECT_LT(r, 100);
    EXPECT_GT(b, 100);
}

// The theme has no fade: the very next frame already shows the light background.
TEST(WidgetFrame, ThemeChangeShowsAtTheNextFrame) {
    PixelSurface s(190, 516);
    WidgetAnim anim;
    WidgetFrameInputs in;
    widgetComposeFrame(s.view(), in, anim, nullptr);
    EXPECT_EQ(at(s, kBgX, kBgY), Pixel(21, 19, 25));
    in.light = true;
    widgetComposeFrame(s.view(), in, anim, nullptr);
    EXPECT_EQ(at(s, kBgX, kBgY), Pixel(244, 242, 238));
}

TEST(WidgetFrame, EveryPixelOpaque) {
    PixelSurface s(190, 516);
    WidgetAnim anim;
    widgetComposeFrame(s.view(), connectedAt(12), anim, nullptr);
    // Byte 3 of each group of 4 is alpha.
    for (std::size_t i = 3; i < s.bytes.size(); i += 4) ASSERT_EQ(s.bytes[i], 255) << "pixel " << i / 4;
}

// Below 1 byte the gauge is empty. From 1 byte on it is 0.12 + 0.88 × the fractional part of
// log10(bytes), so 1, 10 and 1000 all sit at 0.12. log10(999) = 2.99956548 and log10(5e9) =
// 9.69897.
TEST(WidgetFrame, TrafficGaugesFloorAndWrapAtPowersOfTen) {
    struct Case {
        double bytes;
        double want;
    } cases[] = {
        {0, 0},
        {0.5, 0},
        {1, 0.12},
        {10, 0.12},
        {1000, 0.12},
        {999, 0.12 + 0.88 * 0.99956548},
        {5e9, 0.12 + 0.88 * 0.69897},
    };
    for (const auto& c : cases) EXPECT_NEAR(trafficFraction(c.bytes), c.want, 1e-6) << c.bytes;
}

TEST(WidgetFrame, NumberFormats) {
    // Mbps is bytes per second divided by 125,000. The decimal is chosen before rounding, so 99.96
    // prints "100.0" while exactly 100 prints "100".
    EXPECT_EQ(mbpsStr(99.96 * 125'000), "100.0");
    EXPECT_EQ(mbpsStr(100 * 125'000), "100");
    EXPECT_EQ(mbpsStr(5'212'500), "41.7");
    EXPECT_EQ(mbpsStr(0), "0.0");
    const std::pair<std::string, std::string> kb1024{"1024", "KB"}, mb1{"1", "MB"}, gb1{"1.00", "GB"}, kb0{"0", "KB"},
        mb1024{"1024", "MB"};
    // KB and MB are whole and GB has two decimals. The unit switches at 1,048,576 and
    // 1,073,741,824 bytes, so one byte below a switch shows 1024 of the smaller unit, and zero
    // shows 0 KB.
    EXPECT_EQ(humanSplit(1'048'575), kb1024);
    EXPECT_EQ(humanSplit(1'048'576), mb1);
    EXPECT_EQ(humanSplit(1'073'741'824), gb1);
    EXPECT_EQ(humanSplit(1'073'741'823), mb1024);
    EXPECT_EQ(humanSplit(0), kb0);
}

// Records what a frame asks to be written.
class RecordingText final : public WidgetTextPainter {
public:
    struct Call {
        std::string text;
        int x, y, w, h, font, weight;
        std::uint32_t color;
    };
    // Counting begin and end lets a test check that each frame opens and closes the painter once.
    void begin(SurfaceView) override { ++begins; }
    void draw(const std::string& text, int x, int y, int w, int h, int font, int weight, std::uint32_t c) override {
        calls.push_back({text, x, y, w, h, font, weight, c});
    }
    void end() override { ++ends; }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& c : calls) out.push_back(c.text);
        return out;
    }
    std::vector<Call> calls;
    int begins = 0, ends = 0;
};

TEST(WidgetFrame, LabelsInBothLanguages) {
    PixelSurface s(190, 516);
    WidgetAnim anim;
    WidgetFrameInputs in;
    RecordingText zh;
    widgetComposeFrame(s.view(), in, anim, &zh);
    // Each gauge draws label, value and unit in turn, so the labels are calls 0, 3, 6 and 9.
    const auto z = zh.texts();
    EXPECT_EQ((std::vector<std::string>{z[0], z[3], z[6], z[9]}),
              (std::vector<std::string>{"下载", "上传", "本次", "累计"}));
    in.english = true;
    RecordingText en;
    widgetComposeFrame(s.view(), in, anim, &en);
    const auto e = en.texts();
    EXPECT_EQ((std::vector<std::string>{e[0], e[3], e[6], e[9]}),
              (std::vector<std::string>{"Down", "Up", "Session", "Total"}));
    EXPECT_EQ(en.begins, 1);
    EXPECT_EQ(en.ends, 1);
}

TEST(WidgetFrame, TextBoxesFontsAndColours) {
    PixelSurface s(190, 516);
    WidgetAnim anim;
    anim.gauges[0] = {0.5, 41.7};
    anim.gauges[2] = {0.3, 2'147'483'648.0};
    WidgetFrameInputs in;
    in.live = true;
    in.downSpeed = 41.7 * 125'000;
    in.sessDown = 2'147'483'648;
    RecordingText t;
    widgetComposeFrame(s.view(), in, anim, &t);
    // Four gauges × three texts gives 12 calls.
    ASSERT_EQ(t.calls.size(), 12u);
    const auto& label = t.calls[0];
    // The label spans the full 190 px width, while the value and unit boxes start at 53 with width
    // 84, centred on the gauge's x of 95.
    EXPECT_EQ(std::make_tuple(label.x, label.y, label.w, label.h, label.font, label.weight),
              std::make_tuple(0, 16, 190, 15, -10, 600));
    // Colours are packed with red in the low byte: 0x9CD1EA is red 0xEA, green 0xD1, blue 0x9C.
    EXPECT_EQ(label.color, 0x9CD1EAu) << "the download accent (234, 209, 156), never heated";
    const auto& value = t.calls[1];
    EXPECT_EQ(value.text, "41.7");
    EXPECT_EQ(std::make_tuple(value.x, value.y, value.w, value.h, value.font, value.weight),
              std::make_tuple(53, 71, 84, 24, -22, 700));
    EXPECT_EQ(value.color, 0xEFF4F6u);
    const auto& unit = t.calls[2];
    EXPECT_EQ(unit.text, "Mbps");
    EXPECT_EQ(std::make_tuple(unit.x, unit.y, unit.w, unit.h, unit.font, unit.weight),
              std::make_tuple(53, 95, 84, 13, -9, 400));
    EXPECT_EQ(unit.color, 0x908A8Eu);
    // 2,147,483,648 bytes is 2 × 1,073,741,824, shown as "2.00" "GB" by the session gauge's value
    // and unit, calls 7 and 8.
    EXPECT_EQ(t.calls[7].text, "2.00");
    EXPECT_EQ(t.calls[8].text, "GB");
}

TEST(WidgetFrame, ScaleOneAndAHalfFillsTheLargerSurface) {
    // 190 × 1.5 = 285 and 516 × 1.5 = 774, so the surface matches the scale.
    PixelSurface s(285, 774);
    WidgetAnim anim;
    anim.gauges[0] = {1, 30};
    WidgetFrameInputs in = connectedAt(30);
    in.scale = 1.5;
    // 82.146 × 1.5 ≈ 123.2 and 43.546 × 1.5 ≈ 65.3, and 123.2 − 65.3 = 57.9 falls in pixel row 58.
    widgetComposeFrame(s.view(), in, anim, nullptr);
    // Centre (142.5, 123.2), band middle 65.3 px out: the top of the band.
    EXPECT_EQ(at(s, 142, 58), Pixel(255, 59, 48));
}

}  // namespace
