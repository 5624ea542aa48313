// Test support: a window system, tray and widget host that record what the
// desktop shell asks of them, so its rules can be followed without a display.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "desktophost.h"
#include "shellhosts.h"

namespace vpn::test {

class FakeWindowSystem;

// A web view bound to one window handle of a FakeWindowSystem. It holds a reference, so the window
// system must outlive the view.
class FakeWebView final : public WebView {
public:
    FakeWebView(FakeWindowSystem& ws, WindowHandle h) : ws_(ws), handle_(h) {}
    WindowHandle window() override { return handle_; }
    void setSize(int width, int height, SizeHint hint) override;
    // Runs the callback at once on the calling thread, so dispatched work has finished before
    // dispatch returns.
    void dispatch(std::function<void()> fn) override { fn(); }
    void navigate(const std::string& url) override;
    void evaluateScript(const std::string& script) override;
    void run() override;
    void terminate() override;
    void destroy() override;

private:
    FakeWindowSystem& ws_;
    WindowHandle handle_;
};

// Window system double: its geometry answers come from the public fields below, and its shape and
// state calls only append a named entry through log(). A test therefore checks the order of
// entries instead of a screen.
class FakeWindowSystem final : public WindowSystem {
public:
    std::unique_ptr<WebView> createWebView(const WebViewOptions& options) override;
    std::string webViewFailureText() override { return "no web view here"; }
    std::pair<int, int> screenSize() override { return screen; }
    std::optional<rectW> workArea() override { return work; }
    // Every window reports 96 dots per inch, whatever handle is passed.
    int dpi(WindowHandle) override { return 96; }
    WinGeom getWinRect(WindowHandle w) override;
    bool isMaximized(WindowHandle) override { return maximized; }
    void moveWindow(WindowHandle w, int x, int y) override;
    void setWindowRect(WindowHandle w, const rectW& r) override;
    void roundWindow(WindowHandle) override { log("round"); }
    void clearWindowShape(WindowHandle) override { log("unround"); }
    void stripTitleBar(WindowHandle) override { log("strip"); }
    void minimize(WindowHandle) override { log("minimize"); }
    void maximize(WindowHandle) override { log("maximize"); }
    void restore(WindowHandle) override { log("restore"); }
    void bringToFront(WindowHandle) override { log("front"); }
    PointerState pointer() override;
    void messageBox(const std::string& title, const std::string& text, unsigned style) override;
    // The clipboard always yields the same fixed link text.
    Result<std::string> readClipboardText() override { return std::string("tunlet://clip"); }

    // Script and record.
    void log(const std::string& entry);
    std::vector<std::string> events();
    bool waitFor(const std::string& entry, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Ends the open window's loop as if the user closed it.
    void closeWindow();
    int windowsOpened();
    WebViewOptions lastOptions();
    void scriptPointer(std::vector<PointerState> path);
    int pointerReads();

    // Knobs a test sets before driving the shell: screenSize, workArea and isMaximized return
    // screen, work and maximized as they stand at the time of the call.
    std::pair<int, int> screen{1280, 720};
    std::optional<rectW> work = rectW{0, 0, 1280, 720};
    bool maximized = false;
    bool failCreate = false;
    WinGeom rect{100, 100, 940, 480};

private:
    // FakeWebView reaches the private record below through this friendship.
    friend class FakeWebView;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    bool loopEnded_ = false;
    int opened_ = 0;
    WebViewOptions options_;
    std::deque<PointerState> path_;
    int pointerReads_ = 0;
};

// Tray double: balloon is ignored, and close writes "tray.close" into the window system's log, so
// tray and window entries share one ordering.
class FakeTray final : public TrayHost {
public:
    void start(const std::string& tooltip, std::function<void()> onOpen,
               std::function<std::vector<TrayMenuItem>()> itemsFn) override;
    void close() override { ws.log("tray.close"); }
    void balloon(const std::string&, const std::string&) override {}
    explicit FakeTray(FakeWindowSystem& w) : ws(w) {}
    // Shared with the window system passed in, which must outlive the tray.
    FakeWindowSystem& ws;
    std::string tooltip;
    std::function<void()> onOpen;
    std::function<std::vector<TrayMenuItem>()> itemsFn;
};

// Widget double that shares the window system's log; raise records "widget.raise" there.
class FakeWidget final : public WidgetHost {
public:
    explicit FakeWidget(FakeWindowSystem& w) : ws(w) {}
    void open(Events e) override;
    void raise() override { ws.log("widget.raise"); }
    void close() override;
    WindowHandle handle() override;
    // The window goes away as if closed.
    void gone();
    Events events;
    FakeWindowSystem& ws;

private:
    std::mutex lock_;
    WindowHandle handle_ = 0;
};

}  // namespace vpn::test
