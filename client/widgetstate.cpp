#include "widgetstate.h"

#include "store.h"

namespace vpn {
namespace {

std::mutex& inputsLock() {
    static std::mutex m;
    return m;
}

WidgetInputsFn& inputsFn() {
    static WidgetInputsFn fn;
    return fn;
}

WidgetFrameInputs idleInputs() {
    WidgetFrameInputs in;
    in.light = themeMode() == "light";
    return in;
}

}  // namespace

WidgetState& widgetState() {
    static WidgetState state;
    return state;
}

void widgetEnsureBuffer() {
    WidgetState& w = widgetState();
    std::lock_guard<std::mutex> hold(w.composeLock);
    if (!w.surface.bytes.empty()) return;
    const auto [width, height] = widgetSurfaceSize(w.widgetScale);
    w.surface = PixelSurface(width, height);
}

void setWidgetInputs(WidgetInputsFn fn) {
    std::lock_guard<std::mutex> hold(inputsLock());
    inputsFn() = std::move(fn);
}

WidgetFrameInputs widgetInputs() {
    WidgetInputsFn fn;
    {
        std::lock_guard<std::mutex> hold(inputsLock());
        fn = inputsFn();
    }
    WidgetFrameInputs in = fn ? fn() : idleInputs();
    in.scale = widgetState().widgetScale;
    return in;
}

void widgetCompose(WidgetTextPainter* text) {
    const WidgetFrameInputs in = widgetInputs();
    WidgetState& w = widgetState();
    std::lock_guard<std::mutex> hold(w.composeLock);
    widgetComposeFrame(w.surface.view(), in, w.anim, text);
}

}  // namespace vpn
