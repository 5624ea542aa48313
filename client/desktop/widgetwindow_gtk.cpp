/*
 * Opens and drives the speed widget's window on the GTK thread: a timer every 33 ms records the
 * window's geometry, composes the widget's surface with Pango text and queues a redraw, and the
 * draw handler copies that surface onto the window. The WidgetWindow record lives from open until
 * the window's destroy signal, which stops the timer, clears the host's handle and reports onGone.
 * The host's methods post their work to the GTK thread; raise and close act only while the stored
 * handle names a live window.
 */
#include "desktop/widgetwindow_gtk.h"

#include <gtk/gtk.h>

#include "desktop/gtkthread_gtk.h"
#include "desktop/pangotext_gtk.h"
#include "desktop/windows_gtk.h"
#include "widgetstate.h"

namespace vpn::gtkshell {
namespace {

constexpr guint kFramePeriodMs = 33;
constexpr double kOpacity = 250.0 / 255.0;

struct WidgetWindow {
    GtkWidgetHost* host = nullptr;
    WidgetHost::Events events;
    GtkWidget* window = nullptr;
    GtkWidget* area = nullptr;
    guint timer = 0;
    PangoTextPainter text;
};

gboolean onFrame(gpointer data) {
    auto* w = static_cast<WidgetWindow*>(data);
    // A maximized window's rectangle is not recorded, so the saved geometry keeps the last normal
    // position.
    if (!gtk_window_is_maximized(GTK_WINDOW(w->window))) {
        const WinGeom g = gtkWindows().getWinRect(handleOf(w->window));
        widgetState().widgetGeom.put(g.x, g.y, g.w, g.h);
    }
    widgetCompose(&w->text);
    gtk_widget_queue_draw(w->area);
    return G_SOURCE_CONTINUE;
}

gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer) {
    PixelSurface& s = widgetState().surface;
    // The surface's bytes are wrapped, not copied; RGB24 ignores the fourth byte of each pixel,
    // and the stride is four bytes per pixel.
    cairo_surface_t* image =
        cairo_image_surface_create_for_data(s.bytes.data(), CAIRO_FORMAT_RGB24, s.width, s.height, s.width * 4);
    cairo_set_source_surface(cr, image, 0, 0);
    // SOURCE replaces the window's pixels instead of blending over them.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_surface_destroy(image);
    return TRUE;
}

gboolean onPress(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* w = static_cast<WidgetWindow*>(data);
    // Presses of other buttons are not consumed; a GTK double click delivers plain presses before
    // GDK_2BUTTON_PRESS, so onLeftPress fires before onDoubleClick.
    if (e->button != 1) return FALSE;
    if (e->type == GDK_BUTTON_PRESS && w->events.onLeftPress) w->events.onLeftPress(handleOf(w->window));
    if (e->type == GDK_2BUTTON_PRESS && w->events.onDoubleClick) w->events.onDoubleClick();
    return TRUE;
}

gboolean onRelease(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* w = static_cast<WidgetWindow*>(data);
    if (e->button == 3 && w->events.onRightClick) w->events.onRightClick();
    return TRUE;
}

void onDestroyed(GtkWidget*, gpointer data) {
    auto* w = static_cast<WidgetWindow*>(data);
    // Removing the timer before deleting w keeps onFrame from running with a freed pointer.
    g_source_remove(w->timer);
    w->host->setHandle(0);
    if (w->events.onGone) w->events.onGone();
    delete w;
}

// The scale follows the display's resolution, but the surface (and so the
// size) is fixed at the first show.
void takeScale() {
    const int dpi = screenDpi();
    // Below 96 dpi the scale is left as it was, and once the surface has bytes it no longer
    // changes; e.g. 144 dpi gives a scale of 1.5.
    if (dpi >= 96 && widgetState().surface.bytes.empty()) widgetState().widgetScale = dpi / 96.0;
}

GtkWidget* makeWindow(int x, int y, int width, int height) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Velmora 涡轮仪表盘");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_move(GTK_WINDOW(window), x, y);
    gtk_widget_set_opacity(window, kOpacity);
    return window;
}

void openOnGtk(GtkWidgetHost* host, WidgetHost::Events events) {
    takeScale();
    // The buffer must exist before its width and height are read for the position and the window
    // size.
    widgetEnsureBuffer();
    const PixelSurface& s = widgetState().surface;
    const auto [x, y] = widgetPos(s.width, s.height, widgetState().widgetGeom.get(), gtkWindows().workArea(),
                                  widgetState().widgetScale);
    auto* w = new WidgetWindow();
    w->host = host;
    w->events = std::move(events);
    w->window = makeWindow(x, y, s.width, s.height);
    w->area = gtk_drawing_area_new();
    gtk_widget_set_size_request(w->area, s.width, s.height);
    gtk_widget_add_events(w->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(w->area, "draw", G_CALLBACK(onDraw), nullptr);
    g_signal_connect(w->area, "button-press-event", G_CALLBACK(onPress), w);
    g_signal_connect(w->area, "button-release-event", G_CALLBACK(onRelease), w);
    gtk_container_add(GTK_CONTAINER(w->window), w->area);
    // Registering puts the window in the live set, so liveWindow on its handle serves raise, close
    // and getWinRect.
    registerWindow(w->window);
    g_signal_connect(w->window, "destroy", G_CALLBACK(onDestroyed), w);
    host->setHandle(handleOf(w->window));
    gtk_widget_show_all(w->window);
    // Applied after showing: shapeRounded reads the size the window reports and does nothing when
    // either side is below 1.
    shapeRounded(w->window, cornerRadius(screenDpi()));
    gtk_window_move(GTK_WINDOW(w->window), x, y);
    // One frame is composed at once, so the first draw does not wait for the timer.
    onFrame(w);
    w->timer = g_timeout_add(kFramePeriodMs, onFrame, w);
}

}  // namespace

void GtkWidgetHost::open(Events events) {
    if (!gtkStart()) {
        // Without a display the window never opens, and onGone tells the caller right away.
        if (events.onGone) events.onGone();
        return;
    }
    gtkPost([this, events = std::move(events)]() mutable { openOnGtk(this, std::move(events)); });
}

void GtkWidgetHost::raise() {
    gtkPost([this] {
        if (GtkWindow* w = liveWindow(handle())) {
            gtk_window_set_keep_above(w, TRUE);
            if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_raise(gdk);
        }
    });
}

void GtkWidgetHost::close() {
    gtkPost([this] {
        if (GtkWindow* w = liveWindow(handle())) gtk_widget_destroy(GTK_WIDGET(w));
    });
}

GtkWidgetHost& gtkWidget() {
    static auto* host = new GtkWidgetHost();
    return *host;
}

}  // namespace vpn::gtkshell
