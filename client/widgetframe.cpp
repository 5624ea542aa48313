/*
 * Composes one frame of the speed widget into a surface of blue, green, red and alpha bytes.
 * widgetComposeFrame turns the inputs into target fractions and values, eases the persistent
 * WidgetAnim toward them, then paints in layers: a gradient background with glow and vignette, a
 * faint frame line, the four gauges at their Layout slots, and the connection dot. Texts go last
 * through the optional WidgetTextPainter, between begin and end, so they sit over every shape.
 * Each call bumps the frame counter, which drives the pulse and the travelling spark.
 */
#include "widgetframe.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace vpn {
namespace {

// The colour the download and upload accents move toward as their speed nears full scale.
constexpr Rgb kHot{255, 59, 48};
constexpr Rgb kOnline{52, 211, 153};
constexpr double kGoldenRatio = 1.618033988749895;

// Per-channel linear mix: k = 0 gives a and k = 1 gives b. k is not clamped, so callers keep it in
// 0–1.
Rgb lerp(Rgb a, Rgb b, double k) { return {a.r + (b.r - a.r) * k, a.g + (b.g - a.g) * k, a.b + (b.b - a.b) * k}; }

// Adds 42 to each channel, capped at 255; e.g. 234 becomes 255 and 121 becomes 163.
Rgb bright(Rgb c) { return {std::min(42 + c.r, 255.0), std::min(42 + c.g, 255.0), std::min(42 + c.b, 255.0)}; }

// Packs into 0x00BBGGRR for the text painter; channels are truncated, so they must already lie in
// 0–255.
std::uint32_t colorRef(Rgb c) {
    return static_cast<std::uint32_t>(c.r) | static_cast<std::uint32_t>(c.g) << 8 |
           static_cast<std::uint32_t>(c.b) << 16;
}

// Gauge geometry for one surface and scale.
struct Layout {
    double a = 1;  // scale
    double W = 0, H = 0;
    double m = 0;  // top margin
    double o = 0;  // slot height per gauge
    double t = 0;  // label line
    double u = 0;  // gap
    double R = 0;  // gauge radius
    double F = 0;  // inner radius of the band

    // Four equal slots split the height between the margins. Each slot holds a label line, a gap,
    // the gauge, and a golden-ratio gap below it. At scale 1 on a 190 × 516 surface: m = 16, o =
    // 121, R = min(48, 0.5·(121 − 15 − 6 − 9.71)) ≈ 45.1, and F ≈ 41.9.
    Layout(const SurfaceView& s, double scale) : a(scale), W(s.width), H(s.height) {
        m = 16 * a;
        o = 0.25 * (H - 2 * m);
        t = 15 * a;
        u = 6 * a;
        R = std::min(48 * a, 0.5 * (o - t - u - kGoldenRatio * u));
        F = R - 3.2 * a;
    }
    double slotTop(int i) const { return m + i * o; }
    // The centre sits one radius below the label line and gap; for slot 1 at scale 1 that is 16 +
    // 121 + 15 + 6 + 45.1 ≈ 203.1.
    double centreY(int i) const { return slotTop(i) + t + u + R; }
};

// The values the gauges head for this frame. downMbps and upMbps are the raw speeds, which also
// set the hot tint.
struct Targets {
    std::array<WidgetAnim::Gauge, 4> g;
    double downMbps = 0, upMbps = 0, fullScale = 30;
};

Targets targetsFor(const WidgetFrameInputs& in) {
    Targets t;
    // A bandwidth of zero or less falls back to a 30 Mbps full scale.
    t.fullScale = in.bandwidthMbps > 0 ? static_cast<double>(in.bandwidthMbps) : 30.0;
    // Bytes per second to megabits: 5,212,500 × 8 / 10^6 = 41.7 Mbps. Offline, speeds and session
    // read zero, while the lifetime total stays.
    t.downMbps = in.live ? in.downSpeed * 8 / 1'000'000 : 0;
    t.upMbps = in.live ? in.upSpeed * 8 / 1'000'000 : 0;
    const double session = in.live ? static_cast<double>(in.sessDown) + static_cast<double>(in.sessUp) : 0;
    const double lifetime = static_cast<double>(in.lifeDown) + static_cast<double>(in.lifeUp);
    // Speed gauges fill linearly and stop at full: 41.7 / 30 clamps to 1.
    t.g[0] = {std::clamp(t.downMbps / t.fullScale, 0.0, 1.0), t.downMbps};
    t.g[1] = {std::clamp(t.upMbps / t.fullScale, 0.0, 1.0), t.upMbps};
    t.g[2] = {trafficFraction(session), session};
    t.g[3] = {trafficFraction(lifetime), lifetime};
    return t;
}

// Exponential easing: each frame closes 20 % of the remaining gap. After 40 frames only 0.8^40 ≈
// 0.013 % of a jump is left.
void smooth(WidgetAnim& anim, const Targets& t) {
    for (std::size_t i = 0; i < anim.gauges.size(); ++i) {
        anim.gauges[i].fraction += (t.g[i].fraction - anim.gauges[i].fraction) * 0.2;
        anim.gauges[i].value += (t.g[i].value - anim.gauges[i].value) * 0.2;
    }
}

// Writes every pixel with alpha 255, so nothing from the previous frame survives. Later layers
// blend over this.
void paintBackground(SurfaceView s, const widgetColors& pal) {
    const double W = s.width, H = s.height;
    const double glowR = 0.42 * H;
    for (int y = 0; y < s.height; ++y) {
        const Rgb row = lerp(pal.bgTop, pal.bgBottom, y / H);
        std::uint8_t* p = s.px + static_cast<std::size_t>(y) * s.width * 4;
        for (int x = 0; x < s.width; ++x, p += 4) {
            Rgb base = row;
            // A glow of the download accent, centred at mid-width and 16 % down. Its strength is
            // 10 % at the centre and falls off quadratically to none at 0.42·H.
            const double d = std::hypot(x - W * 0.5, y - 0.16 * H);
            if (d < glowR) {
                const double k = (1 - d / glowR) * (1 - d / glowR) * 0.1;
                base = lerp(base, pal.accentDown, k);
            }
            // Vignette: the distance from the centre, normalised per axis. Beyond 0.86 the colour
            // darkens by half the excess; e.g. a corner at √2 ≈ 1.414 loses about 28 %.
            const double v = std::hypot(std::abs(x - W / 2) / (W / 2), std::abs(y - H / 2) / (H / 2)) - 0.86;
            const double dim = std::max(0.0, v) * 0.5;
            if (dim > 0) base = {base.r * (1 - dim), base.g * (1 - dim), base.b * (1 - dim)};
            p[0] = static_cast<std::uint8_t>(base.b);
            p[1] = static_cast<std::uint8_t>(base.g);
            p[2] = static_cast<std::uint8_t>(base.r);
            p[3] = 255;
        }
    }
}

// A one-pixel line 4 px inside the border.
void paintFrameLine(SurfaceView s, const widgetColors& pal) {
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            // Blended at 10 % over the background, so this must run after paintBackground.
            if (std::min({x, s.width - 1 - x, y, s.height - 1 - y}) == 4) blend(s, x, y, pal.accentDown, 0.1);
        }
    }
}

// pulse swings within 0–1 and sets glow strengths; sweep is a degree count in [0, 360) that places
// the spark.
struct Pulse {
    double pulse = 0;
    double sweep = 0;
};

// There are 49 ticks, one every 270/48 = 5.625°, pointing inward from just inside the band. Every
// eighth tick (seven in all) is major and gets a dot just outside it. A tick lights when its
// fraction is at most p + 0.004, so a tick at p itself lights.
void paintTicks(SurfaceView s, const Layout& L, double cy, double p, Rgb c, Rgb cHi, const widgetColors& pal) {
    const double a = L.a, cx = L.W / 2;
    const double K = L.F - 1.6 * a;
    for (int j = 0; j <= 48; ++j) {
        const double angle = 135 + 270.0 * j / 48;
        const bool lit = j / 48.0 <= p + 0.004;
        const bool major = j % 8 == 0;
        const auto [x0, y0] = deg2xy(cx, cy, K, angle);
        const auto [x1, y1] = deg2xy(cx, cy, K - (major ? 4.4 : 2.1) * a, angle);
        if (lit) {
            drawLineAA(s, x0, y0, x1, y1, major ? cHi : c, major ? 1.45 * a : a);
        } else {
            drawLineAA(s, x0, y0, x1, y1, pal.muted, major ? 1.1 * a : 0.8 * a);
        }
        if (!major) continue;
        const auto [dx, dy] = deg2xy(cx, cy, K + 1.3 * a, angle);
        if (lit) {
            fillDisc(s, dx, dy, 1.5 * a, c, 0.5);
            fillDisc(s, dx, dy, 0.85 * a, cHi, 1);
        } else {
            fillDisc(s, dx, dy, 0.8 * a, pal.muted, 1);
        }
    }
}

// Back to front: a faint outer ring, the full track, a wide translucent halo over the filled part
// (alpha 0.09–0.14 with the pulse), the solid fill to p, the spark, the ticks, and a head at p.
// The small thresholds keep the halo, spark and head off a gauge that is nearly empty.
void paintGauge(SurfaceView s, const Layout& L, int i, Rgb c, double p, const Pulse& anim, const widgetColors& pal) {
    const double a = L.a, cx = L.W / 2, cy = L.centreY(i), R = L.R, F = L.F;
    const Rgb cHi = bright(c);
    fillArc(s, cx, cy, R + 2.2 * a, R + 1.5 * a, 0, 1, pal.muted, 0.3);
    fillArc(s, cx, cy, R, F, 0, 1, pal.track, 1);
    if (p > 0.01) fillArc(s, cx, cy, R + 1.7 * a, F - 1.7 * a, 0, p, c, 0.05 * anim.pulse + 0.09);
    fillArc(s, cx, cy, R, F, 0, p, c, 1);
    if (p > 0.02) {
        // Sweep modulo 270 gives the spark's fraction; e.g. 300 → 30/270 ≈ 0.11. The spark shows
        // only inside the filled part.
        const double spark = std::fmod(anim.sweep, 270.0) / 270;
        if (p >= spark) {
            const auto [x, y] = deg2xy(cx, cy, (F + R) / 2, 135 + 270 * spark);
            fillDisc(s, x, y, 2.2 * a, cHi, 0.5);
        }
    }
    paintTicks(s, L, cy, p, c, cHi, pal);
    if (p > 0.008) {
        const auto [x, y] = deg2xy(cx, cy, (F + R) / 2, 135 + 270 * p);
        fillDisc(s, x, y, 5.6 * a, c, 0.18 * anim.pulse + 0.14);
        fillDisc(s, x, y, 2.4 * a, cHi, 1);
    }
}

// A dot 12 px in from the top-right corner. While live it pulses with a halo; offline it is a
// plain muted dot.
void paintConnectionDot(SurfaceView s, const Layout& L, bool live, double pulse, const widgetColors& pal) {
    const double x = L.W - 12 * L.a, y = 12 * L.a;
    if (live) {
        fillDisc(s, x, y, 6 * L.a, kOnline, 0.16 * pulse);
        fillDisc(s, x, y, 3 * L.a, kOnline, 0.6 + 0.4 * pulse);
    } else {
        fillDisc(s, x, y, 3 * L.a, pal.muted, 1);
    }
}

// For each gauge, the label is centred across the full width in the label line. The value and unit
// go in a box D wide centred on the gauge, the value above the centre and the unit below. Values
// come from the smoothed anim, so the figures ease along with the arcs.
void widgetComposeText(const Layout& L, const WidgetAnim& anim, bool english, const widgetColors& pal,
                       WidgetTextPainter& text) {
    const auto sc = [&](double x) { return x * L.a; };
    const int labelFont = -static_cast<int>(sc(10.5));
    const int valueFont = -static_cast<int>(sc(22));
    const int unitFont = -static_cast<int>(sc(9.5));
    static const char* const kEnglish[] = {"Down", "Up", "Session", "Total"};
    static const char* const kChinese[] = {"下载", "上传", "本次", "累计"};
    const Rgb accents[] = {pal.accentDown, pal.accentUp, pal.accentSession, pal.accentTotal};
    const int W = static_cast<int>(L.W);
    const int D = static_cast<int>(2 * L.R - sc(6));
    const int boxLeft = W / 2 - D / 2;
    for (int i = 0; i < 4; ++i) {
        const double y0 = L.slotTop(i);
        const double cy = L.centreY(i);
        text.draw(english ? kEnglish[i] : kChinese[i], 0, static_cast<int>(y0), W, static_cast<int>(L.t), labelFont,
                  600, colorRef(accents[i]));
        std::pair<std::string, std::string> v;
        if (i < 2) {
            // The stored value is in Mbps. Multiplying by 10^6 × 0.125 gives bytes per second back
            // for mbpsStr, which converts again: 41.7 → 5,212,500 → "41.7".
            v = {mbpsStr(anim.gauges[i].value * 1'000'000 * 0.125), "Mbps"};
        } else {
            // Traffic values are truncated to whole bytes before splitting.
            v = humanSplit(static_cast<std::int64_t>(anim.gauges[i].value));
        }
        text.draw(v.first, boxLeft, static_cast<int>(cy - sc(11)), D, static_cast<int>(sc(24)), valueFont, 700,
                  pal.textMain);
        text.draw(v.second, boxLeft, static_cast<int>(cy + sc(13)), D, static_cast<int>(sc(13)), unitFont, 400,
                  pal.textDim);
    }
}

}  // namespace

// Fields follow widgetColors' order: two background colours, track, muted, the four accents, then
// main and dim text as 0x00BBGGRR.
widgetColors widgetPalette(bool light) {
    if (light) {
        return {{251, 250, 248}, {238, 236, 230}, {221, 219, 213}, {198, 196, 190}, {184, 150, 80},
                {47, 161, 137},  {84, 126, 198},  {147, 96, 182},  0x262222,        0xA09A9A};
    }
    return {{30, 27, 34},    {12, 11, 16},    {51, 49, 59},    {82, 79, 89}, {234, 209, 156},
            {121, 216, 194}, {214, 194, 147}, {214, 161, 154}, 0xEFF4F6,     0x908A8E};
}

// Under one byte the gauge is empty; one byte already shows 0.12. Above that, the fill climbs
// through each power of ten.
double trafficFraction(double bytes) { return bytes < 1 ? 0 : 0.12 + 0.88 * logFrac(bytes); }

std::string mbpsStr(double bytesPerSecond) {
    const double v = bytesPerSecond * 8 / 1'000'000;
    // From 100 Mbps the decimal is dropped: 12,500,000 B/s → 100 → "100".
    return v >= 100 ? fmt::format("{:.0f}", v) : fmt::format("{:.1f}", v);
}

// Binary units with thresholds at 1 MiB and 1 GiB. KB and MB are rounded to whole numbers and GB
// to two places: 346,030,080 → ("330", "MB"), and 10,439,622,656 → ("9.72", "GB"). Negative counts
// take the KB branch.
std::pair<std::string, std::string> humanSplit(std::int64_t bytes) {
    const double n = static_cast<double>(bytes);
    if (bytes < 1'048'576) return {fmt::format("{:.0f}", n / 1024), "KB"};
    if (bytes < 1'073'741'824) return {fmt::format("{:.0f}", n / 1'048'576), "MB"};
    return {fmt::format("{:.2f}", n / 1'073'741'824), "GB"};
}

// Smoothing comes before painting, so the gauges show this frame's eased fractions. The background
// overwrites every pixel before any blend, and text follows all shapes.
void widgetComposeFrame(SurfaceView surface, const WidgetFrameInputs& in, WidgetAnim& anim, WidgetTextPainter* text) {
    const Targets targets = targetsFor(in);
    smooth(anim, targets);
    const widgetColors pal = widgetPalette(in.light);
    paintBackground(surface, pal);
    paintFrameLine(surface, pal);
    const Layout L(surface, in.scale);
    // Pre-increment, so the first frame has n = 1. The pulse repeats about every 2π/0.11 ≈ 57
    // frames, and the sweep advances 0.9° per frame.
    const std::uint64_t n = ++anim.frameCount;
    const Pulse pulse{0.5 + 0.5 * std::sin(0.11 * static_cast<double>(n)),
                      std::fmod(0.9 * static_cast<double>(n), 360.0)};
    const Rgb accents[] = {pal.accentDown, pal.accentUp, pal.accentSession, pal.accentTotal};
    const double speeds[] = {targets.downMbps, targets.upMbps};
    for (int i = 0; i < 4; ++i) {
        Rgb c = accents[i];
        if (i < 2) {
            // The speed gauges warm toward kHot by the square of the raw load, staying faint until
            // it is high. At half scale the mix is 25 %.
            const double f = std::clamp(std::min(1.0, speeds[i] / targets.fullScale), 0.0, 1.0);
            const double h = f * f;
            c = lerp(c, kHot, h);
        }
        paintGauge(surface, L, i, c, anim.gauges[i].fraction, pulse, pal);
    }
    paintConnectionDot(surface, L, in.live, pulse.pulse, pal);
    // With no painter the frame is shapes only. Otherwise begin and end bracket every draw, so the
    // texts reach the bytes before the call returns.
    if (text == nullptr) return;
    text->begin(surface);
    widgetComposeText(L, anim, in.english, pal, *text);
    text->end();
}

}  // namespace vpn
