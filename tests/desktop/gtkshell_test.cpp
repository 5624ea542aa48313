// The GTK shell on a real (virtual) display: the main window and its web
// view, window operations, the pointer, the clipboard and the widget window.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "desktop/gtkthread_gtk.h"
#include "desktop/pangotext_gtk.h"
#include "desktop/shell.h"
#include "desktop/widgetwindow_gtk.h"
#include "desktop/windows_gtk.h"
#include "display_env.h"
#include "support/eventually.h"
#include "support/scratch.h"
#include "support/xvfb.h"
#include "widgetcontrol.h"
#include "widgetselftest.h"
#include "widgetstate.h"
#include "winmotion.h"

using namespace vpn;
using namespace std::chrono_literals;

namespace {

// A page that polls its state every 600 ms, as the client's page does.
class PageServer {
public:
    // Serves a page whose script fetches /api/state at once and then every 600 ms. Its goto()
    // changes the heading and reports the page name to /api/seen. bind_to_any_port takes a free
    // loopback port before the thread starts, so url() is valid as soon as the constructor
    // returns.
    PageServer() {
        server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                "<!doctype html><html><body style='margin:0;background:#20232a;color:#eee;font:20px sans-serif'>"
                "<h1 id=h>page</h1><script>"
                "function goto(p){document.getElementById('h').textContent='page '+p;fetch('/api/seen?p='+p);}"
                "setInterval(function(){fetch('/api/state');},600);fetch('/api/state');"
                "</script></body></html>",
                "text/html; charset=utf-8");
        });
        server_.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
            // polls is atomic because handlers run on the server's threads while the test reads
            // it.
            ++polls;
            res.set_content("{}", "application/json");
        });
        server_.Get("/api/seen", [this](const httplib::Request& req, httplib::Response& res) {
            // seen is a std::string, so the lock guards it for the same reason.
            std::lock_guard<std::mutex> hold(lock);
            seen = req.get_param_value("p");
            res.set_content("{}", "application/json");
        });
        port = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    // stop() ends listen_after_bind so that the join can return.
    ~PageServer() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
    std::string seenPage() {
        std::lock_guard<std::mutex> hold(lock);
        return seen;
    }
    std::atomic<int> polls{0};
    int port = 0;

private:
    httplib::Server server_;
    std::thread thread_;
    std::mutex lock;
    std::string seen;
};

// ws is bound when the fixture is constructed, before SetUp can skip the test; each test gets its
// own scratch dir.
class GtkShell : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_DISPLAY(); }
    test::ScratchDataDir scratch;
    gtkshell::GtkWindowSystem& ws = gtkshell::gtkWindows();
};

TEST_F(GtkShell, MainWindowOpensCentredAndItsPagePolls) {
    PageServer page;
    WebViewOptions o;
    o.userDataDir = scratch.dataDir() + "/webview-client";
    o.title = "Velmora-VPN test";
    o.width = 940;
    o.height = 480;
    std::shared_ptr<WebView> view = ws.createWebView(o);
    ASSERT_TRUE(view);
    // The minimum size is set before the real size; later the test checks it against a smaller
    // request.
    view->setSize(400, 432, SizeHint::minimum);
    view->setSize(940, 480, SizeHint::none);
    const WindowHandle w = view->window();
    ws.stripTitleBar(w);
    view->dispatch([&] { ws.roundWindow(w); });
    view->navigate(page.url());
    // run() blocks on its own thread until destroy(), while this thread drives the window and
    // checks the results.
    std::thread loop([view] { view->run(); });

    EXPECT_EQ(ws.screenSize(), std::make_pair(1280, 720));
    ASSERT_TRUE(test::eventually([&] { return ws.getWinRect(w).w == 940; }));
    // (1280 - 940) / 2 = 170 and (720 - 480) / 2 = 120.
    EXPECT_EQ(ws.getWinRect(w), (WinGeom{170, 120, 940, 480})) << "centred on the 1280 x 720 screen";
    // Three polls, 600 ms apart, show that the page's timer is running.
    ASSERT_TRUE(test::eventually([&] { return page.polls.load() >= 3; }, 20s)) << "the page's state poll runs";
    EXPECT_TRUE(std::filesystem::exists(o.userDataDir)) << "the web view keeps its data in its own folder";

    // goto() reports back through /api/seen, which proves that scripts run in the loaded page.
    view->evaluateScript("goto('stats')");
    EXPECT_TRUE(test::eventually([&] { return page.seenPage() == "stats"; }));
    ws.roundWindow(w);
    test::screenshot(test::testDisplay(), test::shotPath("main-window.png"));

    // The minimum size holds against a smaller request.
    ws.setWindowRect(w, {100, 100, 300, 300});
    // Once the move has landed, the width and height must still be at least the 400 x 432 minimum.
    ASSERT_TRUE(test::eventually([&] { return ws.getWinRect(w).x == 100; }));
    EXPECT_GE(ws.getWinRect(w).w, 400);
    EXPECT_GE(ws.getWinRect(w).h, 432);

    // destroy() ends run(), so the loop thread can be joined; the stale handle then reads as an
    // empty WinGeom.
    view->destroy();
    loop.join();
    EXPECT_EQ(ws.getWinRect(w), WinGeom{}) << "a closed window's handle reads as nothing";
}

TEST_F(GtkShell, DragFollowsTheRealPointerAndSnaps) {
    WebViewOptions o;
    o.userDataDir = scratch.dataDir() + "/webview-client";
    o.width = 500;
    o.height = 450;
    std::shared_ptr<WebView> view = ws.createWebView(o);
    ASSERT_TRUE(view);
    const WindowHandle w = view->window();
    ASSERT_TRUE(test::eventually([&] { return ws.getWinRect(w).w == 500; }));
    ws.moveWindow(w, 300, 200);
    ASSERT_TRUE(test::eventually([&] { return ws.getWinRect(w).x == 300; }));

    const std::string d = test::testDisplay();
    // The button is pressed at (400, 300), which is 100, 100 inside the window placed at (300,
    // 200).
    test::runOnDisplay(d, {"xdotool", "mousemove", "400", "300", "mousedown", "1"});
    ASSERT_TRUE(test::eventually([&] { return ws.pointer().leftDown; })) << "xdotool is needed to press the button";
    // The drag starts only after ws.pointer() has seen the button down.
    dragWindow(ws, w);
    test::runOnDisplay(d, {"xdotool", "mousemove", "440", "330"});
    // The pointer moves by (40, 30) and the window follows by the same amount: 300 + 40 = 340, 200
    // + 30 = 230.
    EXPECT_TRUE(test::eventually([&] { return ws.getWinRect(w).x == 340 && ws.getWinRect(w).y == 230; }));
    // 13 px from the left edge: snaps flush.
    test::runOnDisplay(d, {"xdotool", "mousemove", "113", "330"});
    // Pointer x 113 minus the 100 px grab offset puts the left edge at 13, and the snap pulls it
    // to 0.
    EXPECT_TRUE(test::eventually([&] { return ws.getWinRect(w).x == 0; }));
    test::runOnDisplay(d, {"xdotool", "mouseup", "1"});
    // Releasing the button ends the drag, which dragBusyNow() then reports as cleared.
    EXPECT_TRUE(test::eventually([] { return !dragBusyNow(); }));
    view->destroy();
}

TEST_F(GtkShell, ClipboardTextAndImage) {
    // Clipboard calls go to the GTK thread through gtkCall.
    gtkshell::gtkCall([] { gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "tunlet://abc", -1); });
    auto text = ws.readClipboardText();
    ASSERT_TRUE(text.ok()) << text.error().text;
    EXPECT_EQ(*text, "tunlet://abc");
    gtkshell::gtkCall([] {
        // A 4 x 4 RGB image without alpha replaces the text on the clipboard.
        GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4);
        gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), image);
        g_object_unref(image);
    });
    text = ws.readClipboardText();
    // With only an image on the clipboard, reading text fails with the no-text error instead of
    // giving an empty string.
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().text, "剪贴板里没有文本");
}

// The pixel of the screen at (x, y) as (red, green, blue).
std::tuple<int, int, int> screenPixel(int x, int y) {
    return gtkshell::gtkCall([x, y] {
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
        if (shot == nullptr) return std::tuple<int, int, int>(-1, -1, -1);
        const guchar* p = gdk_pixbuf_get_pixels(shot);
        std::tuple<int, int, int> out(p[0], p[1], p[2]);
        g_object_unref(shot);
        return out;
    });
}

TEST_F(GtkShell, WidgetShowsAtTheTopRightAndOneAtATime) {
    gtkshell::GtkWidgetHost& host = gtkshell::gtkWidget();
    std::atomic<int> opened{0};
    WidgetControl control(host, ws, [] {});
    control.widgetShow();
    // The second widgetShow must not open a second window, which widgetRunning staying at 1
    // checks.
    control.widgetShow();
    ASSERT_TRUE(test::eventually([&] { return host.handle() != 0 && ws.getWinRect(host.handle()).w == 190; }));
    // 1066 = 1280 - 190 - 24 from the left and 70 down, at 190 x 516.
    EXPECT_EQ(ws.getWinRect(host.handle()), (WinGeom{1280 - 190 - 24, 70, 190, 516}));
    EXPECT_EQ(widgetState().widgetRunning.load(), 1);
    // Frames reach the screen: a background pixel of the widget is the dark
    // theme's near-black, not the display's black.
    ASSERT_TRUE(test::eventually([&] {
        // The point lies 20 px in and 250 px down inside the widget; the narrow red and blue bands
        // accept the theme's dark shade but not pure black.
        const auto [r, g, b] = screenPixel(1066 + 20, 70 + 250);
        return r > 10 && r < 40 && b > 15 && b < 45;
    }));
    test::screenshot(test::testDisplay(), test::shotPath("widget.png"));

    const WindowHandle first = host.handle();
    // After closing, the host's handle drops to 0 and the old handle reads as an empty rectangle.
    control.widgetClose();
    ASSERT_TRUE(test::eventually([&] { return widgetState().widgetRunning.load() == 0; }));
    EXPECT_EQ(host.handle(), 0u);
    EXPECT_EQ(ws.getWinRect(first), WinGeom{});
    (void)opened;
}

// Renders the self-test frame twice, once with Pango text and once with nullptr in place of the
// text drawer, and compares the label row of the download gauge.
TEST_F(GtkShell, SelfTestDrawsTheTextsWithPango) {
    std::filesystem::create_directories(test::shotPath(""));
    const std::string withText = test::shotPath("widget-selftest.png");
    const std::string shapesOnly = scratch.root() + "/shapes.png";
    // Stdout is captured so that the self-test's printing stays out of the test log; the captured
    // text is thrown away.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(widgetSelfTest({"widget-selftest", withText}).ok());
    ASSERT_TRUE(widgetSelfTestWith({"widget-selftest", shapesOnly}, nullptr).ok());
    testing::internal::GetCapturedStdout();
    // The label row of the download gauge (y 16 to 31) holds text only.
    GdkPixbuf* a = gdk_pixbuf_new_from_file(withText.c_str(), nullptr);
    GdkPixbuf* b = gdk_pixbuf_new_from_file(shapesOnly.c_str(), nullptr);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    const int stride = gdk_pixbuf_get_rowstride(a);
    const int channels = gdk_pixbuf_get_n_channels(a);
    int differing = 0;
    // Rows 16 to 30 across the full 190 px width; more than 30 differing pixels means text was
    // drawn there.
    for (int y = 16; y < 31; ++y) {
        for (int x = 0; x < 190; ++x) {
            const guchar* pa = gdk_pixbuf_get_pixels(a) + y * stride + x * channels;
            const guchar* pb = gdk_pixbuf_get_pixels(b) + y * stride + x * channels;
            if (pa[0] != pb[0] || pa[1] != pb[1] || pa[2] != pb[2]) ++differing;
        }
    }
    EXPECT_GT(differing, 30) << "the label is drawn";
    EXPECT_EQ(gdk_pixbuf_get_width(a), 190);
    EXPECT_EQ(gdk_pixbuf_get_height(a), 516);
    g_object_unref(a);
    g_object_unref(b);
}

}  // namespace
