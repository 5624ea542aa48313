// The speed widget's process-wide state: what outlives any one widget window
// (the surface, the smoothed gauges, the scale, the remembered place) and
// the one-at-a-time guard. The window itself belongs to the platform's shell.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "widgetframe.h"
#include "wingeom.h"

namespace vpn {

struct WidgetState {
    std::atomic<int> widgetRunning{0};  // 1 from a window's start until it is gone
    double widgetScale = 1.0;           // set at the first show, before the surface exists
    PixelSurface surface;               // made once, sized by the scale at that moment
    WidgetAnim anim;
    geomMem widgetGeom;
    std::mutex composeLock;  // one composer at a time (the window's timer, or the self-test)
};

WidgetState& widgetState();

// Makes the surface at the first call; later calls keep it.
void widgetEnsureBuffer();

// A frame's figures: the process's connection, traffic and lifetime records,
// the UI language and the stored theme.
WidgetFrameInputs widgetInputs();

// One frame from the current figures into the surface.
void widgetCompose(WidgetTextPainter* text);

}  // namespace vpn
