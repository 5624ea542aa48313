/*
 * Draws the tray icon onto a PixelSurface with the widget's dark palette, then converts its pixels
 * into the straight RGBA that TrayIcon holds.
 */
#include "trayicon.h"

#include <algorithm>

#include "widgetdraw.h"
#include "widgetframe.h"

namespace vpn {

TrayIcon trayIconPicture(int size) {
    PixelSurface s(size, size);
    const double c = size / 2.0;
    const widgetColors pal = widgetPalette(false);
    fillDisc(s.view(), c, c, size * 0.47, pal.bgTop, 1);
    fillArc(s.view(), c, c, size * 0.38, size * 0.27, 0, 1, pal.track, 1);
    fillArc(s.view(), c, c, size * 0.38, size * 0.27, 0, 0.7, pal.accentDown, 1);
    // The white handle sits at the end of the filled arc, at 135 + 270 × 0.7 = 324 degrees, on
    // radius 0.325 × size, midway between the arc's radii of 0.27 and 0.38.
    const auto [hx, hy] = deg2xy(c, c, size * 0.325, 135 + 270 * 0.7);
    fillDisc(s.view(), hx, hy, size * 0.07, {255, 255, 255}, 1);
    fillDisc(s.view(), c, c, size * 0.09, pal.accentUp, 1);
    TrayIcon icon{size, std::vector<std::uint8_t>(s.bytes.size())};
    for (std::size_t i = 0; i + 3 < s.bytes.size(); i += 4) {
        const std::uint8_t a = s.bytes[i + 3];
        // Colours were mixed against transparent black: undo that at the edges.
        const auto unmix = [a](std::uint8_t v) { return a == 0 ? 0 : std::min(255, v * 255 / a); };
        // The surface keeps blue, green, red, alpha, so bytes 2 and 0 are swapped into RGB order;
        // for example, a = 128 and v = 64 give 64 × 255 / 128 = 127.
        icon.rgba[i] = static_cast<std::uint8_t>(unmix(s.bytes[i + 2]));
        icon.rgba[i + 1] = static_cast<std::uint8_t>(unmix(s.bytes[i + 1]));
        icon.rgba[i + 2] = static_cast<std::uint8_t>(unmix(s.bytes[i]));
        icon.rgba[i + 3] = a;
    }
    return icon;
}

}  // namespace vpn
