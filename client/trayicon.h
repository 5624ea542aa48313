// The tray icon's picture, drawn with the widget's primitives: a gauge ring
// on a dark disc. Straight (not premultiplied) RGBA, rows top down.
#pragma once

#include <cstdint>
#include <vector>

namespace vpn {

struct TrayIcon {
    int size = 0;
    std::vector<std::uint8_t> rgba;
};

TrayIcon trayIconPicture(int size);

}  // namespace vpn
