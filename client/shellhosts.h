// The tray icon and the widget window as the platform shows them. The rows,
// the widget's picture and its one-at-a-time rule are portable; these hosts
// only put them on screen.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "desktophost.h"
#include "trayitems.h"

namespace vpn {

class TrayHost {
public:
    virtual ~TrayHost() = default;
    // Shows the icon. `onOpen` runs on a primary click; the menu is built by
    // `itemsFn` whenever it is about to show, and a row's action runs on the
    // tray's thread.
    virtual void start(const std::string& tooltip, std::function<void()> onOpen,
                       std::function<std::vector<TrayMenuItem>()> itemsFn) = 0;
    // Removes the icon; nothing when it never started.
    virtual void close() = 0;
    // A notification from the icon; dropped when the tray has not started.
    virtual void balloon(const std::string& title, const std::string& text) = 0;
};

class WidgetHost {
public:
    struct Events {
        std::function<void(WindowHandle)> onLeftPress;  // drag
        std::function<void()> onDoubleClick;            // open the main window
        std::function<void()> onRightClick;             // switch the widget off
        std::function<void()> onGone;                   // the window ended or could not be made
    };
    virtual ~WidgetHost() = default;
    // Makes the widget window on the widget's thread and returns at once.
    virtual void open(Events events) = 0;
    // Puts the open widget back on top of other windows.
    virtual void raise() = 0;
    // Closes the widget window without waiting; nothing when there is none.
    virtual void close() = 0;
    virtual WindowHandle handle() = 0;  // 0 when no widget window exists
};

}  // namespace vpn
