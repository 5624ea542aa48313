/*
 * Gathers a frame's figures from the process's connection, traffic, lifetime, account, language
 * and theme records, and owns the single WidgetState that every composer shares.
 * widgetEnsureBuffer must run before widgetCompose so the surface has its size. Code that touches
 * the surface or anim here and in the self-test holds composeLock.
 */
#include "widgetstate.h"

#include "singbox.h"
#include "store.h"
#include "traffic.h"
#include "uilang.h"

namespace vpn {
namespace {

// The connection, traffic and lifetime records of this process; the
// traffic lock is released before the lifetime totals are asked for.
WidgetFrameInputs processInputs() {
    WidgetFrameInputs in;
    in.live = connectionManager().connected();
    const liveTraffic::Speeds sp = liveTrafficRecord().speeds();
    in.downSpeed = sp.downSpeed;
    in.upSpeed = sp.upSpeed;
    in.sessDown = sp.sessDown;
    in.sessUp = sp.sessUp;
    const lifeAcc::Totals life = lifeTotals().snapshot();
    in.lifeDown = life.down;
    in.lifeUp = life.up;
    in.bandwidthMbps = accountBandwidth.load();
    in.english = uiEnglish.load();
    // Any theme other than "light" gives the dark palette.
    in.light = themeMode() == "light";
    return in;
}

}  // namespace

WidgetState& widgetState() {
    // A function-local static, made on first use; the language makes its initialisation
    // thread-safe.
    static WidgetState state;
    return state;
}

void widgetEnsureBuffer() {
    WidgetState& w = widgetState();
    std::lock_guard<std::mutex> hold(w.composeLock);
    // The surface is made only once, so a later change of widgetScale does not resize it.
    if (!w.surface.bytes.empty()) return;
    const auto [width, height] = widgetSurfaceSize(w.widgetScale);
    w.surface = PixelSurface(width, height);
}

WidgetFrameInputs widgetInputs() {
    WidgetFrameInputs in = processInputs();
    in.scale = widgetState().widgetScale;
    return in;
}

void widgetCompose(WidgetTextPainter* text) {
    // The figures are read before composeLock is taken, so reading the records stays outside the
    // lock.
    const WidgetFrameInputs in = widgetInputs();
    WidgetState& w = widgetState();
    std::lock_guard<std::mutex> hold(w.composeLock);
    widgetComposeFrame(w.surface.view(), in, w.anim, text);
}

}  // namespace vpn
