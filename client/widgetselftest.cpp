/*
 * Renders the widget off screen with fixed figures and saves it as a PNG. It makes sure the shared
 * surface exists, then composes forty frames under the compose lock so the eased gauges settle. It
 * converts the stored blue-green-red-alpha bytes to opaque RGBA for the PNG writer and prints the
 * path and size.
 */
#include "widgetselftest.h"

#include <fmt/format.h>

#include <filesystem>
#include <iostream>

#include "platform/png.h"
#include "widgetstate.h"

namespace vpn {
namespace {

std::string outputPath(const Args& args) {
    if (args.size() > 1 && !args[1].empty()) return args[1];
    return (std::filesystem::temp_directory_path() / "widget-selftest.png").string();
}

std::vector<std::uint8_t> toOpaqueRGBA(const PixelSurface& s) {
    std::vector<std::uint8_t> out(s.bytes.size());
    // Swaps blue and red and forces alpha to 255; the i + 3 bound stops at the last whole pixel.
    for (std::size_t i = 0; i + 3 < s.bytes.size(); i += 4) {
        out[i] = s.bytes[i + 2];
        out[i + 1] = s.bytes[i + 1];
        out[i + 2] = s.bytes[i];
        out[i + 3] = 255;
    }
    return out;
}

}  // namespace

WidgetFrameInputs selfTestInputs() {
    // Starts from the process's inputs, so language, theme, scale and bandwidth follow the running
    // client. Only connection and traffic are fixed.
    WidgetFrameInputs in = widgetInputs();
    in.live = true;
    in.downSpeed = 5'212'500;
    in.upSpeed = 787'500;
    in.sessDown = 314'572'800;
    in.sessUp = 31'457'280;
    in.lifeDown = 9'156'165'632;
    in.lifeUp = 1'283'457'024;
    return in;
}

Status widgetSelfTestWith(const Args& args, WidgetTextPainter* text) {
    const std::string path = outputPath(args);
    WidgetState& w = widgetState();
    widgetEnsureBuffer();
    const WidgetFrameInputs in = selfTestInputs();
    {
        std::lock_guard<std::mutex> hold(w.composeLock);
        // Forty steps leave about 0.013 % of each jump from the previous state, so the picture
        // shows the targets.
        for (int i = 0; i < 40; ++i) widgetComposeFrame(w.surface.view(), in, w.anim, text);
    }
    const std::vector<std::uint8_t> rgba = toOpaqueRGBA(w.surface);
    if (auto st = platform::writePNG(path, rgba.data(), w.surface.width, w.surface.height); !st) return st;
    std::cout << fmt::format("widget 已离屏渲染: {} ({}x{})\n", path, w.surface.width, w.surface.height);
    std::cout.flush();
    return {};
}

}  // namespace vpn
