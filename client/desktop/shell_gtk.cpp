// The desktop shell on GTK: the window system, tray and widget share the one
// GTK thread, which ends after the quit sequence has closed them.
#include <cstdio>

#include "desktop/gtkthread_gtk.h"
#include "desktop/pangotext_gtk.h"
#include "desktop/shell.h"
#include "desktop/tray_gtk.h"
#include "desktop/widgetwindow_gtk.h"
#include "desktop/windows_gtk.h"
#include "guiservices.h"
#include "notifier.h"
#include "widgetselftest.h"

namespace vpn {
namespace {

// The notices poller's balloons, shown by the tray once it runs.
class TrayBalloons final : public Notifier {
public:
    void showBalloon(const std::string& title, const std::string& text) override { TrayBalloon(title, text); }
};

}  // namespace

void runGUIWithServices(const GuiServices& services) {
    static TrayBalloons balloons;
    setTrayNotifier(&balloons);
    runGUIWith({gtkshell::gtkWindows(), gtkshell::gtkTray(), gtkshell::gtkWidget()}, services);
    gtkshell::gtkStop();
}

int runGUI() {
    // Without a display there is no window, tray or widget to run; starting
    // the services anyway would leave a process nobody can reach.
    if (!gtkshell::gtkStart()) {
        std::fputs("错误: 无法打开显示,桌面界面需要图形环境 (可用 serve 命令在浏览器中使用)\n", stderr);
        return 1;
    }
    runGUIWithServices(guiServices());
    return 0;
}

Status widgetSelfTest(const Args& args) {
    gtkshell::PangoTextPainter text;
    return widgetSelfTestWith(args, &text);
}

void TrayBalloon(const std::string& title, const std::string& text) { gtkshell::gtkTray().balloon(title, text); }

}  // namespace vpn
