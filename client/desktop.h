// What the UI service asks of the desktop shell: the main window's
// operations, the clipboard, the widget and opening a page in the window.
// Until a desktop shell installs itself (the GUI start does), the headless
// one answers: window operations do nothing, the clipboard read fails.
#pragma once

#include <string>

#include "common/result.h"

namespace vpn {

class DesktopShell {
public:
    virtual ~DesktopShell() = default;

    // Main window operations; each does nothing when no main window is open.
    virtual void dragMainWindow() = 0;
    virtual void resizeMainWindow(const std::string& edge) = 0;  // "t", "b", "l", "r", "tl", "tr", "bl", "br"
    virtual void minimizeMainWindow() = 0;
    virtual void toggleMaximizeMainWindow() = 0;
    virtual void closeMainWindow() = 0;  // the client keeps running without a window

    // Opens (or raises) the main window, optionally on one of the page's pages.
    virtual void showMainWindow(const std::string& page) = 0;

    virtual Result<std::string> readClipboardText() = 0;

    // The speed widget: shown when enabled; closed without waiting.
    virtual void showWidget() = 0;
    virtual void closeWidget() = 0;
};

// The installed shell, or the headless one.
DesktopShell& desktopShell();
// Called by the GUI start with a shell that lives until the process ends.
void installDesktopShell(DesktopShell* shell);

}  // namespace vpn
