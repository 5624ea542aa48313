#include "desktop/tray_gtk.h"

#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>

#include <atomic>
#include <mutex>

#include "desktop/gtkthread_gtk.h"
#include "fixedtext.h"
#include "platform/png.h"
#include "trayicon.h"

namespace vpn::gtkshell {
namespace {

// The menu shown and what its rows do; GTK thread only.
struct Tray {
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::vector<GtkWidget*> rows;
    std::vector<TrayMenuItem> items;
    std::function<void()> onOpen;
    std::function<std::vector<TrayMenuItem>()> itemsFn;
    std::string iconPath;
    guint refreshTimer = 0;
};

Tray*& activeTray() {
    static Tray* tray = nullptr;
    return tray;
}
std::atomic<bool> trayStarted{false};

// A row's label and state follow the latest build; its action is looked up
// when it is chosen, so it always belongs to that build.
void refreshRows(Tray& t) {
    t.items = t.itemsFn();
    for (std::size_t i = 0; i < t.rows.size() && i < t.items.size(); ++i) {
        if (t.items[i].separator()) continue;
        GtkMenuItem* row = GTK_MENU_ITEM(t.rows[i]);
        if (t.items[i].Label != gtk_menu_item_get_label(row)) gtk_menu_item_set_label(row, t.items[i].Label.c_str());
        gtk_widget_set_sensitive(t.rows[i], t.items[i].Disabled ? FALSE : TRUE);
    }
}

void onRowChosen(GtkMenuItem*, gpointer index) {
    Tray* t = activeTray();
    const auto i = static_cast<std::size_t>(GPOINTER_TO_SIZE(index));
    if (t == nullptr || i >= t->items.size()) return;
    if (t->items[i].OnClick) t->items[i].OnClick();
}

void onMenuShown(GtkWidget*, gpointer) {
    if (Tray* t = activeTray()) refreshRows(*t);
}

gboolean onRefreshTick(gpointer) {
    if (Tray* t = activeTray()) refreshRows(*t);
    return G_SOURCE_CONTINUE;
}

void buildMenu(Tray& t) {
    t.menu = gtk_menu_new();
    const std::vector<TrayMenuItem> first = t.itemsFn();
    for (std::size_t i = 0; i < first.size(); ++i) {
        GtkWidget* row =
            first[i].separator() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(first[i].Label.c_str());
        if (!first[i].separator()) g_signal_connect(row, "activate", G_CALLBACK(onRowChosen), GSIZE_TO_POINTER(i));
        gtk_menu_shell_append(GTK_MENU_SHELL(t.menu), row);
        t.rows.push_back(row);
    }
    g_signal_connect(t.menu, "show", G_CALLBACK(onMenuShown), nullptr);
    gtk_widget_show_all(t.menu);
    refreshRows(t);
}

// The icon picture as a file the panel can read: in a fresh folder of its
// own, so no other user can put anything in its place.
std::string writeIcon() {
    gchar* dir = g_dir_make_tmp("velmora-tray-XXXXXX", nullptr);
    if (dir == nullptr) return "";
    g_chmod(dir, 0755);
    const std::string path = std::string(dir) + "/velmora-vpn.png";
    g_free(dir);
    const TrayIcon icon = trayIconPicture(64);
    return platform::writePNG(path, icon.rgba.data(), icon.size, icon.size).ok() ? path : "";
}

void startOnGtk(const std::string& tooltip, std::function<void()> onOpen,
                std::function<std::vector<TrayMenuItem>()> itemsFn) {
    auto* t = new Tray();
    t->onOpen = std::move(onOpen);
    t->itemsFn = std::move(itemsFn);
    t->iconPath = writeIcon();
    t->indicator = app_indicator_new("velmora-vpn", t->iconPath.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(t->indicator, tooltip.c_str());
    app_indicator_set_status(t->indicator, APP_INDICATOR_STATUS_ACTIVE);
    buildMenu(*t);
    app_indicator_set_menu(t->indicator, GTK_MENU(t->menu));
    // The primary click belongs to the menu on StatusNotifier hosts; the
    // middle click (and the first row) opens the window.
    app_indicator_set_secondary_activate_target(t->indicator, t->rows.front());
    // Hosts that mirror the menu without telling the program it opens still
    // see the state of the last second.
    t->refreshTimer = g_timeout_add_seconds(1, onRefreshTick, nullptr);
    notify_init("Velmora-VPN");
    activeTray() = t;
}

void closeOnGtk() {
    Tray* t = activeTray();
    if (t == nullptr) return;
    activeTray() = nullptr;
    g_source_remove(t->refreshTimer);
    app_indicator_set_status(t->indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(t->indicator);
    if (!t->iconPath.empty()) {
        g_remove(t->iconPath.c_str());
        gchar* dir = g_path_get_dirname(t->iconPath.c_str());
        g_rmdir(dir);
        g_free(dir);
    }
    delete t;
}

}  // namespace

void GtkTrayHost::start(const std::string& tooltip, std::function<void()> onOpen,
                        std::function<std::vector<TrayMenuItem>()> itemsFn) {
    if (!gtkStart()) return;
    trayStarted = true;
    gtkPost([tooltip, onOpen = std::move(onOpen), itemsFn = std::move(itemsFn)]() mutable {
        startOnGtk(tooltip, std::move(onOpen), std::move(itemsFn));
    });
}

void GtkTrayHost::close() { gtkPost(closeOnGtk); }

void GtkTrayHost::balloon(const std::string& title, const std::string& text) {
    if (!trayStarted) return;
    gtkPost([title = cutForField(title, kBalloonTitleUnits), body = cutForField(text, kBalloonTextUnits)] {
        Tray* t = activeTray();
        if (t == nullptr) return;
        NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), t->iconPath.c_str());
        notify_notification_show(n, nullptr);
        g_object_unref(n);
    });
}

GtkTrayHost& gtkTray() {
    static auto* tray = new GtkTrayHost();
    return *tray;
}

}  // namespace vpn::gtkshell
