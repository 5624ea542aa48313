// Moving and resizing a frameless window by following the cursor while the
// left button is held. At most one drag and one resize run in the process at
// a time; the main window and the widget share them.
#pragma once

#include <string>

#include "desktophost.h"

namespace vpn {

// Starts following the cursor on a task of its own and returns at once.
// Ignored while another drag runs or the window is maximized.
void dragWindow(WindowSystem& ws, WindowHandle w);
// Same for a resize by the edges named in `edges` ("l", "r", "t", "b", "br"...).
void resizeWindow(WindowSystem& ws, WindowHandle w, const std::string& edges);
// Maximize, or restore a maximized window (with its rounded corners).
void winToggleMaximize(WindowSystem& ws, WindowHandle w);

// For tests: whether a drag or a resize is following the cursor.
bool dragBusyNow();
bool resizeBusyNow();

}  // namespace vpn
