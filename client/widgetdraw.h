// Anti-aliased drawing into a 32-bit pixel surface (bytes blue, green, red,
// alpha; rows top down), all in software so every platform draws the speed
// widget's shapes alike.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace vpn {

// A view of pixel bytes owned elsewhere (a vector, a device bitmap).
struct SurfaceView {
    std::uint8_t* px = nullptr;
    int width = 0;
    int height = 0;
};

// Pixel bytes owned here.
struct PixelSurface {
    std::vector<std::uint8_t> bytes;
    int width = 0;
    int height = 0;

    PixelSurface() = default;
    PixelSurface(int w, int h) : bytes(static_cast<std::size_t>(w) * h * 4), width(w), height(h) {}
    SurfaceView view() { return {bytes.data(), width, height}; }
};

// A colour as three channels in 0–255.
struct Rgb {
    double r = 0, g = 0, b = 0;
};

void blend(SurfaceView s, int x, int y, Rgb c, double alpha);
void fillDisc(SurfaceView s, double cx, double cy, double radius, Rgb c, double alpha);
// `from` and `to` are fractions of the gauges' 270° sweep, which starts at
// 135° (lower left) and runs clockwise over the top.
void fillArc(SurfaceView s, double cx, double cy, double outer, double inner, double from, double to, Rgb c,
             double alpha);
void drawLineAA(SurfaceView s, double x0, double y0, double x1, double y1, Rgb c, double width);

// The point at `degrees` on a circle; with y downward 90° points down.
std::pair<double, double> deg2xy(double cx, double cy, double r, double degrees);
// The position of x within its power of ten; 0 for x ≤ 1.
double logFrac(double x);

}  // namespace vpn
