// The desktop client's main thread: the one-slot queue of requests to open
// the main window, the page to open with it, the window's lifetime and the
// quit sequence. The window system underneath is the platform's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "desktophost.h"
#include "wingeom.h"

namespace vpn {

// A queue of empty tokens with room for one: a request made while one waits
// is dropped, so any number of requests opens the window once.
class ShowQueue {
public:
    // Never blocks.
    void put();
    // True when a token was taken within `limit`.
    bool take(std::chrono::milliseconds limit);
    // Wakes a waiting take without a token.
    void wake();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool token_ = false;
    bool woken_ = false;
};

class GuiShell {
public:
    struct QuitSteps {
        std::function<void()> disconnect;   // waits until the tunnel is down
        std::function<void()> closeWidget;  // posts a close, does not wait
        std::function<void()> closeTray;
    };

    GuiShell(WindowSystem& ws, std::string uiBaseURL, QuitSteps quit);
    // Waits for the window's helper tasks (rounding, geometry) to end.
    ~GuiShell();
    GuiShell(const GuiShell&) = delete;
    GuiShell& operator=(const GuiShell&) = delete;

    // Opens the main window (or leaves a request while it is open).
    void guiShow();
    // Shows a page of the open window and brings it forward, or opens the
    // window on that page.
    void guiShowPage(const std::string& page);
    // The open main window, if any.
    std::optional<WindowHandle> currentHwnd();
    // Closes the open main window; the client keeps running without one.
    void closeMainWindow();
    // The first call ends the main loop; later calls do nothing.
    void guiRequestQuit();
    bool quitting() const { return quitFlag_.load() != 0; }

    // The main thread's loop: opens the window on request until quit is
    // asked for, then runs the quit sequence and returns.
    void mainLoop();

    WindowSystem& windows() { return ws_; }
    geomMem& lastGeom() { return lastGeom_; }

private:
    void showWindow();
    void recordGeomLoop(std::shared_ptr<WebView> view, WindowHandle w);
    std::string takePendingPage();
    void quitSequence();

    WindowSystem& ws_;
    const std::string uiBaseURL_;
    QuitSteps quit_;
    ShowQueue showQueue_;
    std::atomic<int> quitFlag_{0};
    std::once_flag quitOnce_;
    std::mutex mainViewLock_;
    std::shared_ptr<WebView> mainView_;
    std::mutex pendingPageLock_;
    std::string pendingPage_;
    geomMem lastGeom_;
    std::atomic<int> helpers_{0};
};

// "goto('stats')": the page's own navigation call for a page name.
std::string gotoScript(const std::string& page);

}  // namespace vpn
