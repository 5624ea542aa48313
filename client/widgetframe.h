// One frame of the speed widget: four circular gauges (download, upload,
// this session's and the lifetime traffic) on a soft gradient, with a
// connection dot. Shapes are drawn in software; texts go through a small
// text interface each platform implements with its own font engine.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "widgetdraw.h"

namespace vpn {

// The palette of one theme; the two text colours are 0x00BBGGRR values.
struct widgetColors {
    Rgb bgTop, bgBottom, track, muted, accentDown, accentUp, accentSession, accentTotal;
    std::uint32_t textMain = 0;
    std::uint32_t textDim = 0;
};
widgetColors widgetPalette(bool light);

// What a frame shows, read once at its start.
struct WidgetFrameInputs {
    bool live = false;          // the tunnel is up
    double downSpeed = 0;       // bytes per second
    double upSpeed = 0;         // bytes per second
    std::int64_t sessDown = 0;  // bytes of the current engine run
    std::int64_t sessUp = 0;
    std::int64_t lifeDown = 0;  // lifetime bytes
    std::int64_t lifeUp = 0;
    std::int64_t bandwidthMbps = 0;  // the account's bandwidth; 0 or less: unknown
    bool light = false;              // light theme
    bool english = false;            // UI language
    double scale = 1.0;              // device pixels per 96-DPI pixel
};

// What survives from one frame to the next: the shown (smoothed) fraction
// and value of each gauge, and the frame counter that drives the pulse.
struct WidgetAnim {
    struct Gauge {
        double fraction = 0;
        double value = 0;
    };
    std::array<Gauge, 4> gauges{};
    std::uint64_t frameCount = 0;
};

// Texts are drawn into the surface through this interface. A font is given
// as a character height in device pixels and a weight (400 normal, 600
// semibold, 700 bold); a text is centred in its box on one line.
class WidgetTextPainter {
public:
    virtual ~WidgetTextPainter() = default;
    virtual void begin(SurfaceView surface) = 0;
    virtual void draw(const std::string& text, int x, int y, int w, int h, int fontHeight, int weight,
                      std::uint32_t colorRef) = 0;
    // Done with the frame: everything drawn has reached the pixel bytes.
    virtual void end() = 0;
};

// The gauges' fill for a traffic total: empty before the first byte, then
// 0.12 plus the position within the current power of ten.
double trafficFraction(double bytes);

// "41.7" below 100 Mbps, "100" from there on.
std::string mbpsStr(double bytesPerSecond);
// (number, unit) in KB, MB or GB, multiples of 1024.
std::pair<std::string, std::string> humanSplit(std::int64_t bytes);

// Composes one frame into `surface`, moving `anim` a fifth of the way to the
// current figures. `text` may be null (shapes only).
void widgetComposeFrame(SurfaceView surface, const WidgetFrameInputs& in, WidgetAnim& anim, WidgetTextPainter* text);

}  // namespace vpn
