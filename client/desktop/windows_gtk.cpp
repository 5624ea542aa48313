/*
 * Implements the window system on the GTK thread: main windows are undecorated toplevels holding a
 * WebKit view that share one web context, and geometry, shape, pointer, dialog and clipboard
 * operations run through gtkCall. Callers know windows by handles made from the widget pointer,
 * and a process-wide set of registered windows lets each operation check that a handle still names
 * an existing window before touching it. A main window's ViewState is shared by its GtkWebView and
 * its destroy handler; destruction clears the state's pointers and ends run, which blocks its
 * caller until then.
 */
#include "desktop/windows_gtk.h"

#include <webkit2/webkit2.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>

#include "desktop/gtkthread_gtk.h"
#include "platform/fileio.h"

namespace vpn::gtkshell {
namespace {

std::set<GtkWidget*>& liveWindows() {
    // Allocated once and never freed, so it is not destroyed along with other statics.
    static auto* live = new std::set<GtkWidget*>();
    return *live;
}

// Connected to each registered window's destroy signal, so a handle stops resolving as soon as its
// window is gone.
void forgetWindow(GtkWidget* w, gpointer) { liveWindows().erase(w); }

GdkMonitor* primaryMonitor() {
    GdkDisplay* d = gdk_display_get_default();
    if (d == nullptr) return nullptr;
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    // Falls back to the first monitor when the display names no primary; without a default display
    // the result is nullptr.
    return m != nullptr ? m : gdk_display_get_monitor(d, 0);
}

// The shared state of one main window; the WebView object and the signal
// handlers both hold it.
struct ViewState {
    GtkWidget* window = nullptr;  // GTK thread only
    WebKitWebView* view = nullptr;
    // Set at creation and left unchanged after destruction, so window() still returns the old
    // handle, which liveWindow then rejects.
    WindowHandle handle = 0;
    std::mutex lock;
    std::condition_variable ended;
    // Set by endLoop from the destroy handler or terminate; run returns once it is true.
    bool loopEnded = false;

    void endLoop() {
        {
            std::lock_guard<std::mutex> hold(lock);
            loopEnded = true;
        }
        ended.notify_all();
    }
};

void onWindowDestroyed(GtkWidget*, gpointer data) {
    // data is the heap shared_ptr handed over at connect time, so the state stays alive through
    // this handler.
    auto& state = *static_cast<std::shared_ptr<ViewState>*>(data);
    state->window = nullptr;
    state->view = nullptr;
    state->endLoop();
}

// The signal's destroy notify: drops that heap shared_ptr when the handler is disconnected.
void releaseState(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<ViewState>*>(data); }

gboolean suppressContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // Returning TRUE marks the event handled, so no menu is shown.
    return TRUE;
}

// One web context for every window of the process, keeping its data in the
// folder the first window names.
WebKitWebContext* webContext(const std::string& dataDir) {
    static WebKitWebContext* context = nullptr;
    if (context != nullptr) return context;
    (void)platform::createPrivateDirs(dataDir);
    const std::string data = dataDir + "/data";
    const std::string cache = dataDir + "/cache";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return context;
}

class GtkWebView final : public WebView {
public:
    explicit GtkWebView(std::shared_ptr<ViewState> s) : s_(std::move(s)) {}
    // Read without going to the GTK thread; the handle never changes after creation.
    WindowHandle window() override { return s_->handle; }

    void setSize(int width, int height, SizeHint hint) override {
        // gtkCall waits, so the size is applied before setSize returns, or dropped when the loop
        // is not running.
        gtkCall([s = s_, width, height, hint] {
            if (s->window == nullptr) return;
            // A minimum hint only limits later resizing; any other hint resizes the window now.
            if (hint == SizeHint::minimum) {
                GdkGeometry g{};
                g.min_width = width;
                g.min_height = height;
                gtk_window_set_geometry_hints(GTK_WINDOW(s->window), nullptr, &g, GDK_HINT_MIN_SIZE);
            } else {
                gtk_window_resize(GTK_WINDOW(s->window), width, height);
            }
        });
    }

    void dispatch(std::function<void()> fn) override { gtkPost(std::move(fn)); }

    void navigate(const std::string& url) override {
        gtkPost([s = s_, url] {
            if (s->view != nullptr) webkit_web_view_load_uri(s->view, url.c_str());
        });
    }

    void evaluateScript(const std::string& script) override {
        // Captures a copy of the state pointer, so the posted work still reads a live ViewState
        // after this object is gone.
        auto run = [s = s_, script] {
            if (s->view == nullptr) return;
            // No cancellable and no callback: the script's result and any error are discarded.
            webkit_web_view_evaluate_javascript(s->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
        };
        // On the GTK thread the script runs at once instead of after the work already queued.
        if (onGtkThread()) {
            run();
        } else {
            gtkPost(run);
        }
    }

    void run() override {
        std::unique_lock<std::mutex> hold(s_->lock);
        // Blocks the calling thread until the window is destroyed or terminate is called; it runs
        // no loop itself.
        s_->ended.wait(hold, [this] { return s_->loopEnded; });
    }

    // Wakes run without closing the window.
    void terminate() override { s_->endLoop(); }

    void destroy() override {
        gtkPost([s = s_] {
            // Destroying the window fires onWindowDestroyed, which clears the pointers and ends
            // run.
            if (s->window != nullptr) gtk_widget_destroy(s->window);
        });
    }

private:
    std::shared_ptr<ViewState> s_;
};

std::shared_ptr<ViewState> makeMainWindow(const WebViewOptions& o) {
    auto s = std::make_shared<ViewState>();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), o.width, o.height);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webContext(o.userDataDir), nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, o.devTools ? TRUE : FALSE);
    if (!o.contextMenu) g_signal_connect(view, "context-menu", G_CALLBACK(suppressContextMenu), nullptr);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    s->window = window;
    s->view = view;
    s->handle = handleOf(window);
    registerWindow(window);
    // The handler gets its own heap copy of the shared_ptr, released by releaseState, so the
    // ViewState lives at least until the signal is disconnected.
    g_signal_connect_data(window, "destroy", G_CALLBACK(onWindowDestroyed), new std::shared_ptr<ViewState>(s),
                          releaseState, GConnectFlags(0));
    gtk_widget_show_all(window);
    if (o.autoFocus) gtk_widget_grab_focus(GTK_WIDGET(view));
    return s;
}

// Spans of a rounded rectangle, one per row band, as the window's shape.
cairo_region_t* roundedRegion(int w, int h, int r) {
    cairo_region_t* region = cairo_region_create();
    // The radius is capped at half the shorter side; e.g. w 300, h 40, r 30 gives r 20.
    r = std::min({r, w / 2, h / 2});
    for (int y = 0; y < h; ++y) {
        // Distance of this row from the nearer of the top and bottom edges.
        const int fromEdge = std::min(y, h - 1 - y);
        int inset = 0;
        if (fromEdge < r) {
            // dy runs from the corner circle's centre to the row's middle (hence the 0.5), and the
            // inset is r minus the circle's half-width there; e.g. r 8 on the top row: dy 7.5,
            // sqrt(64 − 56.25) ≈ 2.78, inset lround(5.22) = 5.
            const double dy = r - fromEdge - 0.5;
            inset = static_cast<int>(std::lround(r - std::sqrt(std::max(0.0, double(r) * r - dy * dy))));
        }
        // Each row is one span one pixel tall from inset to w − inset; rows r or more from an edge
        // cover the full width.
        const cairo_rectangle_int_t row{inset, y, w - 2 * inset, 1};
        cairo_region_union_rectangle(region, &row);
    }
    return region;
}

}  // namespace

void registerWindow(GtkWidget* window) {
    liveWindows().insert(window);
    g_signal_connect(window, "destroy", G_CALLBACK(forgetWindow), nullptr);
}

GtkWindow* liveWindow(WindowHandle w) {
    auto* widget = reinterpret_cast<GtkWidget*>(w);
    // A handle of 0, or one whose window is gone or was never registered, gives nullptr; the
    // pointer is only cast to a window after the set confirms it.
    if (w == 0 || liveWindows().count(widget) == 0) return nullptr;
    return GTK_WINDOW(widget);
}

WindowHandle handleOf(GtkWidget* window) { return reinterpret_cast<WindowHandle>(window); }

int screenDpi() {
    GdkScreen* screen = gdk_screen_get_default();
    // No screen, or a resolution of zero or less, counts as 96 dpi.
    const double res = screen != nullptr ? gdk_screen_get_resolution(screen) : -1;
    GdkMonitor* m = primaryMonitor();
    const int scale = m != nullptr ? gdk_monitor_get_scale_factor(m) : 1;
    // Multiplied by the primary monitor's scale factor; e.g. 96 dpi at factor 2 gives 192.
    return static_cast<int>((res > 0 ? res : 96.0) * scale);
}

void shapeRounded(GtkWidget* window, int radius) {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window), &w, &h);
    // A window that reports no size yet gets no shape.
    if (w < 1 || h < 1) return;
    cairo_region_t* region = roundedRegion(w, h, radius);
    gtk_widget_shape_combine_region(window, region);
    cairo_region_destroy(region);
}

GtkWindowSystem& gtkWindows() {
    static auto* ws = new GtkWindowSystem();
    return *ws;
}

std::unique_ptr<WebView> GtkWindowSystem::createWebView(const WebViewOptions& options) {
    if (!gtkStart()) return nullptr;
    // makeMainWindow runs on the GTK thread; a null state means the loop ended before the work
    // could run.
    auto state = gtkCall([&options] { return makeMainWindow(options); });
    if (!state) return nullptr;
    return std::make_unique<GtkWebView>(std::move(state));
}

std::string GtkWindowSystem::webViewFailureText() {
    return "WebKitGTK 初始化失败。请确认系统已安装 WebKitGTK 4.1 并有可用的图形显示。";
}

std::pair<int, int> GtkWindowSystem::screenSize() {
    return gtkCall([] {
        GdkMonitor* m = primaryMonitor();
        if (m == nullptr) return std::pair<int, int>(0, 0);
        GdkRectangle r{};
        gdk_monitor_get_geometry(m, &r);
        const int scale = gdk_monitor_get_scale_factor(m);
        // Multiplying the monitor geometry by the scale factor gives device pixels; e.g. 1920×1080
        // at factor 2 gives 3840×2160.
        return std::pair<int, int>(r.width * scale, r.height * scale);
    });
}

std::optional<rectW> GtkWindowSystem::workArea() {
    return gtkCall([]() -> std::optional<rectW> {
        GdkMonitor* m = primaryMonitor();
        if (m == nullptr) return std::nullopt;
        GdkRectangle r{};
        gdk_monitor_get_workarea(m, &r);
        // Converted from x, y, width and height to left, top, right and bottom; e.g. x 0 with
        // width 1920 gives right 1920.
        return rectW{r.x, r.y, r.x + r.width, r.y + r.height};
    });
}

// The handle is ignored; every window gets the screen's dpi.
int GtkWindowSystem::dpi(WindowHandle) {
    return gtkCall([] { return screenDpi(); });
}

WinGeom GtkWindowSystem::getWinRect(WindowHandle w) {
    return gtkCall([w] {
        GtkWindow* win = liveWindow(w);
        GdkWindow* gdk = win != nullptr ? gtk_widget_get_window(GTK_WIDGET(win)) : nullptr;
        // A handle that is not live, or a window with no GdkWindow yet, gives a zeroed WinGeom.
        if (gdk == nullptr) return WinGeom{};
        GdkRectangle r{};
        // Frame extents include any decorations the window manager adds around the window.
        gdk_window_get_frame_extents(gdk, &r);
        return WinGeom{r.x, r.y, r.width, r.height};
    });
}

namespace {

// Runs `f` on the GTK thread with the window, when it still exists.
template <class F>
void onLiveWindow(WindowHandle w, F f) {
    // gtkCall waits for f to finish, so each operation has taken effect before the caller goes on.
    gtkCall([w, f] {
        if (GtkWindow* win = liveWindow(w)) f(win);
    });
}

}  // namespace

bool GtkWindowSystem::isMaximized(WindowHandle w) {
    return gtkCall([w] {
        GtkWindow* win = liveWindow(w);
        return win != nullptr && gtk_window_is_maximized(win);
    });
}

void GtkWindowSystem::moveWindow(WindowHandle w, int x, int y) {
    onLiveWindow(w, [x, y](GtkWindow* win) { gtk_window_move(win, x, y); });
}

void GtkWindowSystem::setWindowRect(WindowHandle w, const rectW& r) {
    onLiveWindow(w, [r](GtkWindow* win) {
        gtk_window_move(win, r.left, r.top);
        gtk_window_resize(win, r.right - r.left, r.bottom - r.top);
    });
}

void GtkWindowSystem::roundWindow(WindowHandle w) {
    gtkCall([w] {
        GtkWindow* win = liveWindow(w);
        if (win == nullptr) return;
        // A maximized window loses its shape and so fills its area with square corners.
        if (gtk_window_is_maximized(win)) {
            gtk_widget_shape_combine_region(GTK_WIDGET(win), nullptr);
            return;
        }
        shapeRounded(GTK_WIDGET(win), cornerRadius(screenDpi()));
    });
}

void GtkWindowSystem::clearWindowShape(WindowHandle w) {
    onLiveWindow(w, [](GtkWindow* win) { gtk_widget_shape_combine_region(GTK_WIDGET(win), nullptr); });
}

void GtkWindowSystem::stripTitleBar(WindowHandle w) {
    onLiveWindow(w, [](GtkWindow* win) { gtk_window_set_decorated(win, FALSE); });
}

void GtkWindowSystem::minimize(WindowHandle w) { onLiveWindow(w, gtk_window_iconify); }

void GtkWindowSystem::maximize(WindowHandle w) { onLiveWindow(w, gtk_window_maximize); }

void GtkWindowSystem::restore(WindowHandle w) { onLiveWindow(w, gtk_window_unmaximize); }

void GtkWindowSystem::bringToFront(WindowHandle w) { onLiveWindow(w, gtk_window_present); }

PointerState GtkWindowSystem::pointer() {
    return gtkCall([] {
        GdkDisplay* d = gdk_display_get_default();
        GdkSeat* seat = d != nullptr ? gdk_display_get_default_seat(d) : nullptr;
        GdkDevice* device = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
        if (device == nullptr) return PointerState{};
        int x = 0, y = 0;
        GdkModifierType mask{};
        // Measured against the root window, so the coordinates are screen-wide; only button 1 is
        // reported as pressed.
        gdk_window_get_device_position(gdk_get_default_root_window(), device, &x, &y, &mask);
        return PointerState{x, y, (mask & GDK_BUTTON1_MASK) != 0};
    });
}

void GtkWindowSystem::messageBox(const std::string& title, const std::string& text, unsigned style) {
    // Without a display the message goes to standard error instead of a dialog.
    if (!gtkStart()) {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
        return;
    }
    // gtk_dialog_run runs its own loop on the GTK thread, so gtkCall blocks until the dialog is
    // dismissed, which keeps the captured references in use only while they exist.
    gtkCall([&] {
        // Any style other than kMessageIconError shows as information.
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL,
                                                   style == kMessageIconError ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
                                                   GTK_BUTTONS_OK, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    });
}

Result<std::string> GtkWindowSystem::readClipboardText() {
    if (!gtkStart()) return Error(std::string(kClipboardOpenFailed) + "cannot open the display");
    auto text = gtkCall([]() -> std::optional<std::string> {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        // Waits in a nested loop for the clipboard owner to answer; nullptr when the clipboard
        // holds no text.
        gchar* t = gtk_clipboard_wait_for_text(clipboard);
        if (t == nullptr) return std::nullopt;
        std::string out(t);
        g_free(t);
        return out;
    });
    // An empty optional covers both an empty clipboard and a loop that ended before the call ran.
    if (!text) return Error(kClipboardNoText);
    return *text;
}

}  // namespace vpn::gtkshell
