// A build without the desktop libraries: the command line and the UI
// service work; the desktop client says it is not available here.
#include <cstdio>

#include "desktop/shell.h"
#include "widgetselftest.h"

namespace vpn {

void runGUIWithServices(const GuiServices&) {
    std::fprintf(stderr,
                 "Tunlet - 错误: this build has no desktop shell (GTK 3, WebKitGTK 4.1, appindicator, libnotify)\n");
}

int runGUI() {
    runGUIWithServices({});
    return 1;
}

Status widgetSelfTest(const Args& args) { return widgetSelfTestWith(args, nullptr); }

void TrayBalloon(const std::string&, const std::string&) {}

}  // namespace vpn
