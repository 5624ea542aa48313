// The window system on GTK 3 with WebKitGTK 4.1: the main window's web view,
// window operations by handle, the pointer, message boxes and the clipboard.
#pragma once

#include <gtk/gtk.h>

#include "desktophost.h"

namespace vpn::gtkshell {

class GtkWindowSystem final : public WindowSystem {
public:
    std::unique_ptr<WebView> createWebView(const WebViewOptions& options) override;
    std::string webViewFailureText() override;
    std::pair<int, int> screenSize() override;
    std::optional<rectW> workArea() override;
    int dpi(WindowHandle w) override;
    WinGeom getWinRect(WindowHandle w) override;
    bool isMaximized(WindowHandle w) override;
    void moveWindow(WindowHandle w, int x, int y) override;
    void setWindowRect(WindowHandle w, const rectW& r) override;
    void roundWindow(WindowHandle w) override;
    void clearWindowShape(WindowHandle w) override;
    void stripTitleBar(WindowHandle w) override;
    void minimize(WindowHandle w) override;
    void maximize(WindowHandle w) override;
    void restore(WindowHandle w) override;
    void bringToFront(WindowHandle w) override;
    PointerState pointer() override;
    void messageBox(const std::string& title, const std::string& text, unsigned style) override;
    Result<std::string> readClipboardText() override;
};

GtkWindowSystem& gtkWindows();

// Windows that exist, so a handle kept past its window's end does no harm.
// GTK thread only.
void registerWindow(GtkWidget* window);
GtkWindow* liveWindow(WindowHandle w);
WindowHandle handleOf(GtkWidget* window);

// The display's resolution in dots per inch (96 when it says nothing).
int screenDpi();

// Rounded corners of the given radius as the window's shape.
void shapeRounded(GtkWidget* window, int radius);

}  // namespace vpn::gtkshell
