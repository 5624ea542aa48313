/*
 * Window-system-free geometry rules shared by every platform's shell. They cover a locked
 * in-memory record of a window's last place, the main window's opening size, edge snapping during
 * a drag, resizing with minimums, the corner radius, and the widget's surface size and opening
 * place. Everything outside geomMem is a pure calculation on device pixels.
 */
#include "wingeom.h"

#include <algorithm>
#include <cstdlib>

namespace vpn {

std::optional<WinGeom> geomMem::get() const {
    std::lock_guard<std::mutex> hold(lock_);
    // Before the first put there is nothing to return.
    if (!ok_) return std::nullopt;
    return g_;
}

void geomMem::put(int x, int y, int w, int h) {
    std::lock_guard<std::mutex> hold(lock_);
    g_ = {x, y, w, h};
    ok_ = true;
}

std::pair<int, int> mainWindowSize(int screenW, int screenH, const std::optional<WinGeom>& remembered) {
    if (screenW < 1 || screenH < 1) {
        screenW = 1600;
        screenH = 900;
    }
    int w = 0;
    int h = 0;
    if (remembered) {
        w = remembered->w;
        h = remembered->h;
    } else {
        // On first opening the width is 90 % of the screen up to 940, and the height is two
        // thirds; 1920 × 1080 gives 940 × 720, which the 94 % caps (1804 × 1015) leave unchanged.
        w = std::min(screenW * 9 / 10, 940);
        h = screenH * 2 / 3;
    }
    w = std::min(w, static_cast<int>(screenW * 0.94));
    h = std::min(h, static_cast<int>(screenH * 0.94));
    return {w, h};
}

namespace {

// One axis of snapEdges: the near edge wins over the far one.
int snapAxis(int pos, int size, int lo, int hi) {
    // With lo 0, a position of 15 snaps to 0. With hi 1920, a 400-wide window at 1510 ends 10
    // short and snaps to 1520.
    if (std::abs(pos - lo) <= kSnapDistance) return lo;
    if (std::abs(pos + size - hi) <= kSnapDistance) return hi - size;
    return pos;
}

bool has(std::string_view edges, char c) { return edges.find(c) != std::string_view::npos; }

}  // namespace

std::pair<int, int> snapEdges(int x, int y, int w, int h, const std::optional<rectW>& workArea) {
    if (!workArea) return {x, y};
    return {snapAxis(x, w, workArea->left, workArea->right), snapAxis(y, h, workArea->top, workArea->bottom)};
}

rectW resizeRect(const rectW& start, int dx, int dy, std::string_view edges) {
    rectW r = start;
    if (has(edges, 'r')) r.right += dx;
    if (has(edges, 'l')) r.left += dx;
    // Below the minimum width, the moved edge is pushed back so the opposite edge stays fixed; a
    // left-edge drag keeps right where it is.
    if (r.right - r.left < kMinWindowWidth) {
        if (has(edges, 'l')) {
            r.left = r.right - kMinWindowWidth;
        } else {
            r.right = r.left + kMinWindowWidth;
        }
    }
    if (has(edges, 'b')) r.bottom += dy;
    if (has(edges, 't')) r.top += dy;
    if (r.bottom - r.top < kMinWindowHeight) {
        if (has(edges, 't')) {
            r.top = r.bottom - kMinWindowHeight;
        } else {
            r.bottom = r.top + kMinWindowHeight;
        }
    }
    return r;
}

bool geomRecordable(int w, int h, bool maximized) {
    return !maximized && w >= kMinWindowWidth && h >= kMinWindowHeight;
}

// 20 px at 96 DPI, scaled with integer division (144 DPI gives 30); below 96 DPI it stays 20.
int cornerRadius(int dpi) { return dpi < 96 ? 20 : dpi * 20 / 96; }

std::pair<int, int> widgetSurfaceSize(double scale) {
    // 190 × 516 at scale 1, truncated: 1.5 gives 285 × 774.
    return {static_cast<int>(190 * scale), static_cast<int>(516 * scale)};
}

std::pair<int, int> widgetPos(int w, int /*h*/, const std::optional<WinGeom>& remembered,
                              const std::optional<rectW>& workArea, double scale) {
    if (remembered) return {remembered->x, remembered->y};
    if (!workArea) return {1200, 90};
    return {workArea->right - w - static_cast<int>(24 * scale), workArea->top + static_cast<int>(70 * scale)};
}

}  // namespace vpn
