/*
 * Starts the desktop client. It opens the UI listener, runs the one-time service steps, builds the
 * shell objects and the tray, then either shows the window or connects silently, and finally hands
 * the thread to the main loop. ShellBridge forwards the page's window requests to GuiShell and the
 * widget; the window actions do nothing while no main window is open. The objects are kept in a
 * list that is never freed, so callbacks from the tray, widget and UI threads stay valid after
 * runGUIWith returns. The tray menu is built afresh from the current state by buildTrayItems each
 * time it is asked for.
 */
#include "guistart.h"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "startup.h"
#include "store.h"
#include "trayitems.h"
#include "winmotion.h"

namespace vpn {

void ShellBridge::dragMainWindow() {
    // currentHwnd is empty when no main window is open, so these calls do nothing then.
    if (auto w = gui_.currentHwnd()) dragWindow(gui_.windows(), *w);
}

void ShellBridge::resizeMainWindow(const std::string& edge) {
    if (auto w = gui_.currentHwnd()) resizeWindow(gui_.windows(), *w, edge);
}

void ShellBridge::minimizeMainWindow() {
    if (auto w = gui_.currentHwnd()) gui_.windows().minimize(*w);
}

void ShellBridge::toggleMaximizeMainWindow() {
    if (auto w = gui_.currentHwnd()) winToggleMaximize(gui_.windows(), *w);
}

void ShellBridge::closeMainWindow() { gui_.closeMainWindow(); }

// An empty page opens the window as it is; a named page also navigates the open window to it.
void ShellBridge::showMainWindow(const std::string& page) {
    if (page.empty()) {
        gui_.guiShow();
    } else {
        gui_.guiShowPage(page);
    }
}

Result<std::string> ShellBridge::readClipboardText() { return gui_.windows().readClipboardText(); }
void ShellBridge::showWidget() { widget_.widgetShow(); }
void ShellBridge::closeWidget() { widget_.widgetClose(); }

namespace {

TrayState currentTrayState(const GuiServices& s) {
    TrayState t;
    // Each service is optional, and an unset function reads as false.
    t.english = s.uiEnglish && s.uiEnglish();
    t.connected = s.connected && s.connected();
    t.reconnecting = s.reconnecting && s.reconnecting();
    // The tray asks every second: one read of the store serves both fields.
    const Store store = loadStore();
    if (auto node = selectedLoginNode(store)) t.account = node->Username;
    t.widgetOn = store.WidgetOn;
    t.startupOn = startupEnabled();
    return t;
}

void toggleWidget(WidgetControl& widget) {
    const bool wasOn = loadStore().WidgetOn;
    (void)setWidgetEnabled(!wasOn);
    if (!wasOn) {
        widget.widgetShow();
    } else {
        widget.widgetClose();
    }
}

// The task scheduler may be slow: the menu's thread does not wait for it.
void toggleStartup() {
    const bool wasOn = startupEnabled();
    // The startup cache is invalidated only after the write completes, so a menu built before then
    // shows the old setting.
    std::thread([wasOn] {
        (void)setStartup(!wasOn);
        invalidateStartupCache();
    }).detach();
}

// Any server entry with a user name counts. Without one, the start opens the window instead of
// connecting.
bool hasLoginEntry(const Store& s) {
    for (const auto& e : s.Servers) {
        if (!e.Username.empty()) return true;
    }
    return false;
}

void fail(WindowSystem& ws, const Error& e) {
    ws.messageBox("Tunlet - 错误", "无法启动界面服务 / Failed to start the UI service: " + e.text, kMessageIconError);
}

}  // namespace

std::vector<TrayMenuItem> buildTrayItems(GuiShell& gui, WidgetControl& widget, const GuiServices& services) {
    TrayActions a;
    a.showMain = [&gui] { gui.guiShow(); };
    a.showPage = [&gui](const std::string& page) { gui.guiShowPage(page); };
    a.toggleConnect = services.toggleConnectFromTray;
    a.toggleWidget = [&widget] { toggleWidget(widget); };
    a.toggleStartup = [] { toggleStartup(); };
    a.quit = [&gui] { gui.guiRequestQuit(); };
    return trayItemsFor(currentTrayState(services), a);
}

namespace {

// What the start makes lives until the process ends: the UI service's tasks,
// the tray and the widget keep calling into it after the main loop returned.
struct GuiObjects {
    GuiServices services;
    TrayHost* tray = nullptr;
    std::unique_ptr<WidgetControl> widget;
    std::unique_ptr<GuiShell> gui;
    std::unique_ptr<ShellBridge> bridge;
};

// The vector is allocated once and never deleted, so destruction of statics at exit never destroys
// objects that detached threads may still call into.
GuiObjects& keepForever(std::unique_ptr<GuiObjects> objects) {
    static std::mutex lock;
    static std::vector<std::unique_ptr<GuiObjects>>* all = new std::vector<std::unique_ptr<GuiObjects>>();
    std::lock_guard<std::mutex> hold(lock);
    all->push_back(std::move(objects));
    return *all->back();
}

GuiObjects& makeObjects(GuiPlatform platform, const GuiServices& services, const std::string& baseURL) {
    GuiObjects& o = keepForever(std::make_unique<GuiObjects>());
    o.services = services;
    o.tray = &platform.tray;
    // o.gui is assigned below; the widget's callback reads it only when it is called.
    o.widget = std::make_unique<WidgetControl>(platform.widget, platform.windows, [&o] { o.gui->guiShow(); });
    // The quit steps capture o by reference; o stays valid for the life of the process because
    // keepForever holds it.
    GuiShell::QuitSteps quit{o.services.disconnect, [&o] { o.widget->widgetClose(); }, [&o] { o.tray->close(); }};
    o.gui = std::make_unique<GuiShell>(platform.windows, baseURL, std::move(quit));
    o.bridge = std::make_unique<ShellBridge>(*o.gui, *o.widget);
    return o;
}

}  // namespace

void runGUIWith(GuiPlatform platform, const GuiServices& services) {
    // When the listener cannot be opened, an error box is shown and nothing else is started.
    const Result<int> port = services.openListener();
    if (!port) {
        fail(platform.windows, port.error());
        return;
    }
    const std::string baseURL = fmt::format("http://127.0.0.1:{}/", *port);
    services.pruneImportedNodes();
    services.migrateLegacyStartupTask();
    // serveUI relies on the listener that openListener stored above, so the two calls must keep
    // this order.
    services.serveUI();
    services.startBackgroundTasks();
    services.loadSavedUILang();

    GuiObjects& o = makeObjects(platform, services, baseURL);
    // The shell receives a raw pointer; the bridge it points to is never freed.
    installDesktopShell(o.bridge.get());
    o.tray->start(
        trayTooltip(), [&o] { o.gui->guiShow(); }, [&o] { return buildTrayItems(*o.gui, *o.widget, o.services); });

    const Store store = loadStore();
    if (store.WidgetOn) o.widget->widgetShow();
    // With no login entry the window opens. Otherwise a silent connect runs on a detached thread,
    // unless NoAutoConnect is set or the service is unset.
    if (!hasLoginEntry(store)) {
        o.gui->guiShow();
    } else if (!store.NoAutoConnect && o.services.silentAutoConnect) {
        std::thread(o.services.silentAutoConnect).detach();
    }
    // Blocks until quit is asked for; the kept objects remain after it returns.
    o.gui->mainLoop();
}

}  // namespace vpn
