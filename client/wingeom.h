// Sizes, positions and limits of the desktop windows, kept free of any window
// system so that every platform's shell places its windows the same way. All
// values are device pixels.
#pragma once

#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace vpn {

// A rectangle by its edges, right and bottom exclusive.
struct rectW {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const rectW&) const = default;
};

struct WinGeom {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const WinGeom&) const = default;
};

// A window's remembered place and size, in memory only: it lasts while the
// process runs, so a window closed and opened again comes back where it was.
class geomMem {
public:
    std::optional<WinGeom> get() const;
    void put(int x, int y, int w, int h);

private:
    mutable std::mutex lock_;
    WinGeom g_;
    bool ok_ = false;
};

// The main window never gets smaller than this, and never records a smaller size.
inline constexpr int kMinWindowWidth = 400;
inline constexpr int kMinWindowHeight = 432;
// Distance within which a dragged window snaps flush to a work-area edge.
inline constexpr int kSnapDistance = 18;

// The size a newly opened main window gets on a screen of the given size,
// from the remembered geometry when there is one: never more than 94 % of the
// screen. A screen that reports no size counts as 1600 × 900.
std::pair<int, int> mainWindowSize(int screenW, int screenH, const std::optional<WinGeom>& remembered);

// Where a window dragged to (x, y) lands: flush with a work-area edge it came
// within kSnapDistance of, left and top winning over right and bottom.
// Without a work area it stays where it is.
std::pair<int, int> snapEdges(int x, int y, int w, int h, const std::optional<rectW>& workArea);

// The rectangle of a window being resized by the edges named in `edges`
// ("l", "r", "t", "b" and their pairs) after the cursor moved by (dx, dy)
// from where the resize started. The opposite edge stays put when the size
// would fall below the minimum.
rectW resizeRect(const rectW& start, int dx, int dy, std::string_view edges);

// Whether a window of this size and state is worth remembering.
bool geomRecordable(int w, int h, bool maximized);

// The radius of the main window's and the widget's rounded corners.
int cornerRadius(int dpi);

// The widget's surface size for a scale (device pixels per 96-DPI pixel).
std::pair<int, int> widgetSurfaceSize(double scale);

// Where the widget opens: where it was, else the top-right corner of the
// work area, else a fixed place.
std::pair<int, int> widgetPos(int w, int h, const std::optional<WinGeom>& remembered,
                              const std::optional<rectW>& workArea, double scale);

}  // namespace vpn
