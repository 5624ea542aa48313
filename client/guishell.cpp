/*
 * Runs the desktop main thread. Requests to open the window arrive through ShowQueue; mainLoop
 * takes them, and showWindow builds the web view and blocks in its run until the window closes.
 * mainView_, guarded by mainViewLock_, records the open window; other threads copy the pointer
 * under the lock and act on the copy outside it, posting work to the view's thread with dispatch.
 * A page asked for while no window exists waits in pendingPage_ and becomes the URL fragment of
 * the next window. Detached helper threads are counted in helpers_ so the destructor can wait for
 * them.
 */
#include "guishell.h"

#include <thread>

#include "paths.h"
#include "trayitems.h"

namespace vpn {
namespace {

// The longest mainLoop waits for a token before it rechecks the quit flag.
constexpr auto kMainLoopTick = std::chrono::milliseconds(300);
constexpr auto kGeomPeriod = std::chrono::milliseconds(500);
// The web view's first layout may change the window's rectangle.
constexpr auto kSecondRounding = std::chrono::milliseconds(400);

}  // namespace

void ShowQueue::put() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        token_ = true;
    }
    changed_.notify_all();
}

bool ShowQueue::take(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(lock_);
    // The predicate filters out spurious wakeups. Both flags are cleared after the wait, so a wake
    // without a token returns false, and several puts made before a take count as one.
    changed_.wait_for(hold, limit, [this] { return token_ || woken_; });
    woken_ = false;
    const bool got = token_;
    token_ = false;
    return got;
}

void ShowQueue::wake() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        woken_ = true;
    }
    changed_.notify_all();
}

// Backslashes and quotes are escaped and line breaks are dropped; "it's" becomes goto('it\'s').
std::string gotoScript(const std::string& page) {
    // Page names are plain words; escaping keeps any other text inside the string.
    std::string quoted;
    for (char c : page) {
        if (c == '\\' || c == '\'') quoted += '\\';
        if (c == '\n' || c == '\r') continue;
        quoted += c;
    }
    return "goto('" + quoted + "')";
}

GuiShell::GuiShell(WindowSystem& ws, std::string uiBaseURL, QuitSteps quit)
    : ws_(ws), uiBaseURL_(std::move(uiBaseURL)), quit_(std::move(quit)) {}

// The helper threads capture this, so the object must not go away while any of them still runs.
GuiShell::~GuiShell() {
    while (helpers_.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void GuiShell::guiShow() { showQueue_.put(); }

void GuiShell::guiShowPage(const std::string& page) {
    std::shared_ptr<WebView> view;
    {
        std::lock_guard<std::mutex> hold(mainViewLock_);
        view = mainView_;
    }
    if (view) {
        // The script is built now, on the caller's thread; evaluating it and raising the window
        // happen on the view's thread.
        view->dispatch([this, view, script = gotoScript(page)] {
            view->evaluateScript(script);
            ws_.bringToFront(view->window());
        });
        return;
    }
    {
        std::lock_guard<std::mutex> hold(pendingPageLock_);
        pendingPage_ = page;
    }
    showQueue_.put();
}

std::optional<WindowHandle> GuiShell::currentHwnd() {
    std::shared_ptr<WebView> view;
    {
        std::lock_guard<std::mutex> hold(mainViewLock_);
        view = mainView_;
    }
    if (!view) return std::nullopt;
    return view->window();
}

void GuiShell::closeMainWindow() {
    std::shared_ptr<WebView> view;
    {
        std::lock_guard<std::mutex> hold(mainViewLock_);
        view = mainView_;
    }
    if (view) view->destroy();
}

// call_once keeps a second quit from dispatching terminate again. Dispatching terminate ends the
// view's run so showWindow can return, and wake lets the waiting take return at once.
void GuiShell::guiRequestQuit() {
    std::call_once(quitOnce_, [this] {
        quitFlag_.store(1);
        {
            std::lock_guard<std::mutex> hold(mainViewLock_);
            if (mainView_) mainView_->dispatch([view = mainView_] { view->terminate(); });
        }
        showQueue_.wake();
    });
}

void GuiShell::mainLoop() {
    while (quitFlag_.load() == 0) {
        // The flag is checked again after take, because a token can be taken in the same wait that
        // a quit's wake ends.
        if (showQueue_.take(kMainLoopTick) && quitFlag_.load() == 0) showWindow();
    }
    quitSequence();
}

// Unset steps are skipped. Disconnect comes first and waits for the tunnel to go down before the
// widget and tray are closed.
void GuiShell::quitSequence() {
    if (quit_.disconnect) quit_.disconnect();
    if (quit_.closeWidget) quit_.closeWidget();
    if (quit_.closeTray) quit_.closeTray();
}

std::string GuiShell::takePendingPage() {
    std::lock_guard<std::mutex> hold(pendingPageLock_);
    return std::exchange(pendingPage_, std::string());
}

void GuiShell::showWindow() {
    std::unique_lock<std::mutex> viewHold(mainViewLock_);
    if (mainView_) return;
    const auto [screenW, screenH] = ws_.screenSize();
    const std::optional<WinGeom> remembered = lastGeom_.get();
    const auto [w, h] = mainWindowSize(screenW, screenH, remembered);
    WebViewOptions options;
    options.userDataDir = webviewDataDir();
    options.title = trayTooltip();
    options.width = w;
    options.height = h;
    std::shared_ptr<WebView> view = ws_.createWebView(options);
    // The error box is shown outside the lock. Setting the flag ends mainLoop, which then runs the
    // quit sequence.
    if (!view) {
        viewHold.unlock();
        ws_.messageBox("Tunlet - 错误", ws_.webViewFailureText(), kMessageIconError);
        quitFlag_.store(1);
        return;
    }
    // The window is published before the helpers start; recordGeomLoop compares against it to tell
    // whether its window still lives.
    mainView_ = view;
    viewHold.unlock();

    // The minimum is set before the actual size.
    view->setSize(kMinWindowWidth, kMinWindowHeight, SizeHint::minimum);
    view->setSize(w, h, SizeHint::none);
    const WindowHandle win = view->window();
    ws_.stripTitleBar(win);
    if (remembered) view->dispatch([this, win, at = *remembered] { ws_.moveWindow(win, at.x, at.y); });
    view->dispatch([this, win] { ws_.roundWindow(win); });
    // The helpers are counted before either thread starts, so the destructor cannot miss one that
    // has not begun yet.
    helpers_ += 2;
    std::thread([this, view, win] {
        std::this_thread::sleep_for(kSecondRounding);
        view->dispatch([this, win] { ws_.roundWindow(win); });
        --helpers_;
    }).detach();
    std::thread([this, view, win] {
        recordGeomLoop(view, win);
        --helpers_;
    }).detach();

    const std::string page = takePendingPage();
    // A pending page becomes the fragment, e.g. the base URL followed by "#stats".
    view->navigate(page.empty() ? uiBaseURL_ : uiBaseURL_ + "#" + page);
    // Blocks until the window closes or a dispatched terminate ends it.
    view->run();

    {
        std::lock_guard<std::mutex> hold(mainViewLock_);
        // Clearing mainView_ before destroy makes recordGeomLoop stop and keeps other threads from
        // reaching a window that is going away.
        mainView_.reset();
    }
    view->destroy();
}

void GuiShell::recordGeomLoop(std::shared_ptr<WebView> view, WindowHandle w) {
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(mainViewLock_);
            if (mainView_ != view) return;  // this window has closed
        }
        // A maximized rectangle is not recorded, so the remembered geometry stays the last
        // restored one.
        if (!ws_.isMaximized(w)) {
            const WinGeom g = ws_.getWinRect(w);
            if (geomRecordable(g.w, g.h, false)) lastGeom_.put(g.x, g.y, g.w, g.h);
        }
        std::this_thread::sleep_for(kGeomPeriod);
    }
}

}  // namespace vpn
