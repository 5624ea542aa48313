// Switching the speed widget on and off: one widget window at a time, and
// the window's own clicks (drag, open the main window, switch off).
#pragma once

#include <functional>

#include "desktophost.h"
#include "shellhosts.h"

namespace vpn {

class WidgetControl {
public:
    WidgetControl(WidgetHost& host, WindowSystem& ws, std::function<void()> openMainWindow);

    // Opens the widget, or puts the open one back on top.
    void widgetShow();
    // Closes the widget window without changing the stored switch.
    void widgetClose();
    // Right click: stores the switch off and closes the window.
    void switchOff();
    WindowHandle widgetHwnd() { return host_.handle(); }

private:
    WidgetHost& host_;
    WindowSystem& ws_;
    std::function<void()> openMainWindow_;
};

}  // namespace vpn
