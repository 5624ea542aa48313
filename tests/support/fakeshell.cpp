/*
 * Records each window-system, tray and widget call as a text event in FakeWindowSystem, so tests
 * can read the list or wait for an entry. One mutex and condition variable guard the events, the
 * window rectangle, the scripted pointer path and the loop flag. FakeWebView::run blocks on that
 * flag until terminate, destroy or closeWindow sets it, and createWebView clears it for the next
 * window. The widget runs its onGone callback at most once per open, outside its lock.
 */
#include "support/fakeshell.h"

#include <fmt/format.h>

namespace vpn::test {

void FakeWebView::setSize(int width, int height, SizeHint hint) {
    ws_.log(fmt::format("size {} {}x{}", hint == SizeHint::minimum ? "min" : "none", width, height));
}

void FakeWebView::navigate(const std::string& url) { ws_.log("navigate " + url); }
void FakeWebView::evaluateScript(const std::string& script) { ws_.log("eval " + script); }

// Blocks like a message loop until the loop-ended flag is set.
void FakeWebView::run() {
    std::unique_lock<std::mutex> hold(ws_.lock_);
    ws_.changed_.wait(hold, [this] { return ws_.loopEnded_; });
}

void FakeWebView::terminate() {
    ws_.log("terminate");
    std::lock_guard<std::mutex> hold(ws_.lock_);
    ws_.loopEnded_ = true;
    ws_.changed_.notify_all();
}

void FakeWebView::destroy() {
    ws_.log("destroy");
    std::lock_guard<std::mutex> hold(ws_.lock_);
    ws_.loopEnded_ = true;
    ws_.changed_.notify_all();
}

std::unique_ptr<WebView> FakeWindowSystem::createWebView(const WebViewOptions& options) {
    // A failed create is logged but not counted, and no window is made.
    if (failCreate) {
        log("create failed");
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(lock_);
    ++opened_;
    options_ = options;
    loopEnded_ = false;
    events_.push_back(fmt::format("create {}x{}", options.width, options.height));
    changed_.notify_all();
    // opened_ is raised first, so the first window's handle is 0x1001 and each later one is one
    // higher.
    return std::make_unique<FakeWebView>(*this, 0x1000 + opened_);
}

WinGeom FakeWindowSystem::getWinRect(WindowHandle) {
    std::lock_guard<std::mutex> hold(lock_);
    return rect;
}

void FakeWindowSystem::moveWindow(WindowHandle, int x, int y) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        rect.x = x;
        rect.y = y;
    }
    log(fmt::format("move {} {}", x, y));
}

void FakeWindowSystem::setWindowRect(WindowHandle, const rectW& r) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Converts edges to position and size: left 10 and right 110 give a width of 100.
        rect = {r.left, r.top, r.right - r.left, r.bottom - r.top};
    }
    log(fmt::format("rect {} {} {} {}", r.left, r.top, r.right, r.bottom));
}

// Each call counts as a read. The scripted states come back in order, and the last one repeats for
// every later call; an empty path gives a default state.
PointerState FakeWindowSystem::pointer() {
    std::lock_guard<std::mutex> hold(lock_);
    ++pointerReads_;
    if (path_.empty()) return {};
    PointerState p = path_.front();
    if (path_.size() > 1) path_.pop_front();
    return p;
}

void FakeWindowSystem::messageBox(const std::string& title, const std::string& text, unsigned style) {
    log(fmt::format("box {} | {} | {}", title, text, style));
}

// Notifies after each entry so that waitFor wakes up and checks again.
void FakeWindowSystem::log(const std::string& entry) {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(entry);
    changed_.notify_all();
}

std::vector<std::string> FakeWindowSystem::events() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
}

// Returns true if the entry was logged at any time, including before this call. Otherwise it waits
// up to limit for it.
bool FakeWindowSystem::waitFor(const std::string& entry, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, limit, [&] {
        for (const auto& e : events_) {
            if (e == entry) return true;
        }
        return false;
    });
}

void FakeWindowSystem::closeWindow() {
    std::lock_guard<std::mutex> hold(lock_);
    loopEnded_ = true;
    changed_.notify_all();
}

int FakeWindowSystem::windowsOpened() {
    std::lock_guard<std::mutex> hold(lock_);
    return opened_;
}

WebViewOptions FakeWindowSystem::lastOptions() {
    std::lock_guard<std::mutex> hold(lock_);
    return options_;
}

// Replaces the pointer path and resets the read count, so counts start fresh for each script.
void FakeWindowSystem::scriptPointer(std::vector<PointerState> path) {
    std::lock_guard<std::mutex> hold(lock_);
    path_.assign(path.begin(), path.end());
    pointerReads_ = 0;
}

int FakeWindowSystem::pointerReads() {
    std::lock_guard<std::mutex> hold(lock_);
    return pointerReads_;
}

void FakeTray::start(const std::string& tip, std::function<void()> open,
                     std::function<std::vector<TrayMenuItem>()> items) {
    tooltip = tip;
    onOpen = std::move(open);
    itemsFn = std::move(items);
    ws.log("tray.start");
}

// Stores the callbacks and gives the widget the handle 0x2000 before logging the open.
void FakeWidget::open(Events e) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        events = std::move(e);
        handle_ = 0x2000;
    }
    ws.log("widget.open");
}

void FakeWidget::close() {
    ws.log("widget.close");
    gone();
}

WindowHandle FakeWidget::handle() {
    std::lock_guard<std::mutex> hold(lock_);
    return handle_;
}

// The handle is cleared under the lock, and onGone is called after the lock is released, so the
// callback may call back into the widget. A second call finds handle 0 and returns without doing
// anything.
void FakeWidget::gone() {
    std::function<void()> onGone;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (handle_ == 0) return;
        handle_ = 0;
        onGone = events.onGone;
    }
    if (onGone) onGone();
}

}  // namespace vpn::test
