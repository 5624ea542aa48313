// The desktop client's start: the UI service on a loopback port, the
// background tasks, the tray, the widget and the first window (or a silent
// connect), then the main thread's loop until quit.
#pragma once

#include <functional>
#include <string>

#include "common/result.h"
#include "desktop.h"
#include "desktophost.h"
#include "guishell.h"
#include "shellhosts.h"
#include "widgetcontrol.h"

namespace vpn {

// The rest of the client as the start uses it, so that the start's order
// and decisions can be followed on their own.
struct GuiServices {
    // Opens the UI service's listener on 127.0.0.1 with a free port; gives the port.
    std::function<Result<int>()> openListener;
    // Serves the UI routes on that listener on a background task.
    std::function<void()> serveUI;
    std::function<void()> pruneImportedNodes;
    std::function<void()> migrateLegacyStartupTask;
    // Address poller, traffic sampler, lifetime flusher, membership poller,
    // diagnostics watcher and notices poller, in that order.
    std::function<void()> startBackgroundTasks;
    std::function<void()> loadSavedUILang;
    std::function<bool()> uiEnglish;
    std::function<bool()> connected;
    std::function<bool()> reconnecting;
    std::function<void()> toggleConnectFromTray;
    // Runs on a task of its own.
    std::function<void()> silentAutoConnect;
    // Stops the tunnel and returns when it is down.
    std::function<void()> disconnect;
};

struct GuiPlatform {
    WindowSystem& windows;
    TrayHost& tray;
    WidgetHost& widget;
};

// What the UI service's window routes reach: the main window, the clipboard
// and the widget of a running desktop client.
class ShellBridge final : public DesktopShell {
public:
    ShellBridge(GuiShell& gui, WidgetControl& widget) : gui_(gui), widget_(widget) {}
    void dragMainWindow() override;
    void resizeMainWindow(const std::string& edge) override;
    void minimizeMainWindow() override;
    void toggleMaximizeMainWindow() override;
    void closeMainWindow() override;
    void showMainWindow(const std::string& page) override;
    Result<std::string> readClipboardText() override;
    void showWidget() override;
    void closeWidget() override;

private:
    GuiShell& gui_;
    WidgetControl& widget_;
};

// The tray menu of the running client: the rows for the moment it opens.
std::vector<TrayMenuItem> buildTrayItems(GuiShell& gui, WidgetControl& widget, const GuiServices& services);

// The whole start; returns when the process is to end.
void runGUIWith(GuiPlatform platform, const GuiServices& services);

}  // namespace vpn
