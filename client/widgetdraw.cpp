/*
 * Software-rasterizes antialiased discs, gauge arcs and thick lines onto a surface with 4 bytes
 * per pixel in B, G, R, A order. Each shape computes a fractional coverage per pixel and passes
 * alpha × coverage to blend, which clips to the surface and composites the colour over the
 * existing pixel. Arcs take fractions from 0 to 1 of a 270° sweep that starts at 135°, with angles
 * measured from atan2 in pixel coordinates.
 */
#include "widgetdraw.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vpn {
namespace {

constexpr double kSweepStart = 135.0;
constexpr double kSweep = 270.0;

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// The weighted sum is truncated, not rounded.
std::uint8_t mix(double fresh, std::uint8_t old, double a) {
    return static_cast<std::uint8_t>(fresh * a + old * (1 - a));
}

// Calls fn(x, y) over the pixels a disc of radius r around (cx, cy) may touch.
template <class Fn>
void forDiscBox(double cx, double cy, double r, Fn fn) {
    // The box reaches one pixel beyond the radius so the feathered edge is covered.
    const int x0 = static_cast<int>(std::floor(cx - r - 1));
    const int x1 = static_cast<int>(std::ceil(cx + r + 1));
    const int y0 = static_cast<int>(std::floor(cy - r - 1));
    const int y1 = static_cast<int>(std::ceil(cy + r + 1));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) fn(x, y);
    }
}

}  // namespace

void blend(SurfaceView s, int x, int y, Rgb c, double alpha) {
    if (alpha <= 0 || x < 0 || y < 0 || x >= s.width || y >= s.height) return;
    // Alpha above 1 is capped; alpha at or below 0 and pixels off the surface were already
    // skipped.
    alpha = std::min(alpha, 1.0);
    std::uint8_t* p = s.px + (static_cast<std::size_t>(y) * s.width + x) * 4;
    p[0] = mix(c.b, p[0], alpha);
    p[1] = mix(c.g, p[1], alpha);
    p[2] = mix(c.r, p[2], alpha);
    // The alpha channel becomes a + old × (1 − a). For example, a = 0.5 over old 0 gives 127, and
    // over old 255 stays 255.
    p[3] = static_cast<std::uint8_t>((alpha + p[3] / 255.0 * (1 - alpha)) * 255);
}

void fillDisc(SurfaceView s, double cx, double cy, double radius, Rgb c, double alpha) {
    forDiscBox(cx, cy, radius, [&](int x, int y) {
        const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        // Coverage ramps linearly across 1.2 px centred on the edge: 1 at radius − 0.6 or closer,
        // 0.5 at the radius, and 0 at radius + 0.6.
        const double cover = clamp01((0.6 + radius - d) / 1.2);
        if (cover > 0) blend(s, x, y, c, alpha * cover);
    });
}

void fillArc(SurfaceView s, double cx, double cy, double outer, double inner, double from, double to, Rgb c,
             double alpha) {
    if (from >= to) return;
    // Angular feather in degrees equal to about 1.1 px at the mean radius, at least 0.6°. For
    // example, a mean radius of 20 gives about 3.15°.
    const double feather = std::max(0.6, 1.1 / std::max((inner + outer) / 2, 1.0) * 180 / std::numbers::pi);
    const double startDeg = kSweepStart + kSweep * from;
    const double endDeg = kSweepStart + kSweep * to;
    forDiscBox(cx, cy, outer, [&](int x, int y) {
        const double dx = x + 0.5 - cx;
        const double dy = y + 0.5 - cy;
        const double d = std::hypot(dx, dy);
        // The radial ramp spans 1.8 px, from 0.9 px inside to 0.9 px outside each edge.
        if (d < inner - 0.9 || d > outer + 0.9) return;
        const double radial = std::min(clamp01((d - (inner - 0.9)) / 1.8), clamp01(((outer + 0.9) - d) / 1.8));
        double theta = std::atan2(dy, dx) * 180 / std::numbers::pi;
        if (theta < 0) theta += 360;
        // Angles below the start are moved up by 360°, so the sweep runs continuously from 135° to
        // 405°. For example, 45° becomes 405°, the end of a full sweep.
        if (theta < kSweepStart) theta += 360;
        const double angular = std::min(clamp01((theta - startDeg) / feather), clamp01((endDeg - theta) / feather));
        const double cover = radial * angular;
        if (cover > 0) blend(s, x, y, c, alpha * cover);
    });
}

void drawLineAA(SurfaceView s, double x0, double y0, double x1, double y1, Rgb c, double width) {
    // About one step per pixel of length, so neighbouring discs are at most 1 px apart.
    // Overlapping discs keep blending on top of each other. A zero-length line draws two discs at
    // the same point.
    const int n = static_cast<int>(std::hypot(x1 - x0, y1 - y0)) + 1;
    for (int i = 0; i <= n; ++i) {
        const double t = static_cast<double>(i) / n;
        fillDisc(s, x0 + t * (x1 - x0), y0 + t * (y1 - y0), width / 2, c, 1);
    }
}

std::pair<double, double> deg2xy(double cx, double cy, double r, double degrees) {
    const double rad = degrees * std::numbers::pi / 180;
    return {cx + r * std::cos(rad), cy + r * std::sin(rad)};
}

// The fractional part of log10(x): 200 gives about 0.301, while 10, 100 and any x ≤ 1 give 0.
double logFrac(double x) {
    if (x <= 1) return 0;
    const double l = std::log10(x);
    return l - std::floor(l);
}

}  // namespace vpn
