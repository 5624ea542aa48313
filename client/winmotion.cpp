/*
 * Runs a drag or a resize of a frameless window on a detached thread that polls the pointer every
 * 8 ms until the left button is up. Each kind has a process-wide busy flag. It is claimed by
 * compare-and-swap before the thread starts and cleared by Release when the task ends, so at most
 * one drag and one resize run at once. Each step recomputes from the starting rectangle and
 * pointer rather than adding up moves.
 */
#include "winmotion.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace vpn {
namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(8);

std::atomic<int> dragBusy{0};
std::atomic<int> resizeBusy{0};

bool claim(std::atomic<int>& flag) {
    int expected = 0;
    // Succeeds only when the flag was 0, setting it to 1 in the same step.
    return flag.compare_exchange_strong(expected, 1);
}

// Clears a busy flag on every way out of a task.
struct Release {
    std::atomic<int>& flag;
    ~Release() { flag.store(0); }
};

void followDrag(WindowSystem& ws, WindowHandle w) {
    Release release{dragBusy};
    const PointerState start = ws.pointer();
    const WinGeom r = ws.getWinRect(w);
    // Stops at the first poll that finds the button up; if it is already up, the window never
    // moves.
    for (PointerState p = start; p.leftDown; p = ws.pointer()) {
        const auto [x, y] = snapEdges(r.x + (p.x - start.x), r.y + (p.y - start.y), r.w, r.h, ws.workArea());
        ws.moveWindow(w, x, y);
        std::this_thread::sleep_for(kPollPeriod);
    }
}

void followResize(WindowSystem& ws, WindowHandle w, const std::string& edges) {
    Release release{resizeBusy};
    const WinGeom g = ws.getWinRect(w);
    const rectW start{g.x, g.y, g.x + g.w, g.y + g.h};
    const PointerState from = ws.pointer();
    for (PointerState p = from; p.leftDown; p = ws.pointer()) {
        ws.setWindowRect(w, resizeRect(start, p.x - from.x, p.y - from.y, edges));
        // The rounded shape is redone after each size change and once more after the loop ends.
        ws.roundWindow(w);
        std::this_thread::sleep_for(kPollPeriod);
    }
    ws.roundWindow(w);
}

}  // namespace

void dragWindow(WindowSystem& ws, WindowHandle w) {
    if (!claim(dragBusy)) return;
    if (ws.isMaximized(w)) {
        // No thread will start, so the claim is released here.
        dragBusy.store(0);
        return;
    }
    // ws is captured by reference and must outlive the thread.
    std::thread([&ws, w] { followDrag(ws, w); }).detach();
}

void resizeWindow(WindowSystem& ws, WindowHandle w, const std::string& edges) {
    if (edges.empty() || !claim(resizeBusy)) return;
    if (ws.isMaximized(w)) {
        resizeBusy.store(0);
        return;
    }
    std::thread([&ws, w, edges] { followResize(ws, w, edges); }).detach();
}

void winToggleMaximize(WindowSystem& ws, WindowHandle w) {
    if (ws.isMaximized(w)) {
        ws.restore(w);
        ws.roundWindow(w);
    } else {
        // The shape is cleared before maximizing and redone after restoring, so a maximized window
        // has square corners.
        ws.clearWindowShape(w);
        ws.maximize(w);
    }
}

bool dragBusyNow() { return dragBusy.load() != 0; }
bool resizeBusyNow() { return resizeBusy.load() != 0; }

}  // namespace vpn
