// What the desktop shell needs from the window system: the embedded web view
// of the main window, window operations, the pointer, a message box and the
// clipboard. Each platform implements it (client/desktop/); the behaviour
// built on it (the show queue, drag and resize, the quit sequence) is
// portable and lives beside this header.
//
// Every operation may be called from any thread: an implementation whose
// toolkit owns one thread hands the call over to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/result.h"
#include "wingeom.h"

namespace vpn {

// The native top-level window; 0 for none. A handle whose window has gone
// is harmless: operations on it do nothing and reads give zeros.
using WindowHandle = std::uintptr_t;

enum class SizeHint { none, minimum };

struct WebViewOptions {
    std::string userDataDir;
    bool devTools = false;
    bool contextMenu = false;
    bool autoFocus = true;
    std::string title;
    int width = 0;  // outer size; the window opens centred on the screen
    int height = 0;
};

// One main window with its web view.
class WebView {
public:
    virtual ~WebView() = default;
    virtual WindowHandle window() = 0;
    // "minimum": the user cannot make the window smaller; "none": set the size.
    virtual void setSize(int width, int height, SizeHint hint) = 0;
    // Runs fn on the window's thread, inside its loop.
    virtual void dispatch(std::function<void()> fn) = 0;
    virtual void navigate(const std::string& url) = 0;
    virtual void evaluateScript(const std::string& script) = 0;
    // Blocks until the window's loop ends: the window was closed or terminate ran.
    virtual void run() = 0;
    virtual void terminate() = 0;
    // Closes the window; its loop then ends.
    virtual void destroy() = 0;
};

struct PointerState {
    int x = 0, y = 0;  // screen position
    bool leftDown = false;
};

// Message box styles.
inline constexpr unsigned kMessageIconError = 16;

// Texts of the clipboard reader.
inline constexpr const char* kClipboardOpenFailed = "无法打开剪贴板: ";  // followed by the system's reason
inline constexpr const char* kClipboardNoText = "剪贴板里没有文本";
inline constexpr const char* kClipboardReadFailed = "读取剪贴板失败";

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // None when the web view cannot start.
    virtual std::unique_ptr<WebView> createWebView(const WebViewOptions& options) = 0;
    // The message shown when createWebView gave none.
    virtual std::string webViewFailureText() = 0;

    virtual std::pair<int, int> screenSize() = 0;  // (0, 0) when unknown
    virtual std::optional<rectW> workArea() = 0;
    virtual int dpi(WindowHandle w) = 0;

    virtual WinGeom getWinRect(WindowHandle w) = 0;  // outer rectangle
    virtual bool isMaximized(WindowHandle w) = 0;
    virtual void moveWindow(WindowHandle w, int x, int y) = 0;
    virtual void setWindowRect(WindowHandle w, const rectW& r) = 0;
    // Rounded corners (cornerRadius of the window's DPI); none while maximized.
    virtual void roundWindow(WindowHandle w) = 0;
    virtual void clearWindowShape(WindowHandle w) = 0;
    virtual void stripTitleBar(WindowHandle w) = 0;
    virtual void minimize(WindowHandle w) = 0;
    virtual void maximize(WindowHandle w) = 0;
    virtual void restore(WindowHandle w) = 0;
    virtual void bringToFront(WindowHandle w) = 0;

    virtual PointerState pointer() = 0;
    // Blocks the caller until dismissed.
    virtual void messageBox(const std::string& title, const std::string& text, unsigned style) = 0;
    virtual Result<std::string> readClipboardText() = 0;
};

}  // namespace vpn
