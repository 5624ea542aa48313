#include "cli.h"
#include "desktop/shell.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    if (argc < 2) return vpn::runGUI();
    vpn::platform::attachParentConsole();
    return vpn::runCommand(vpn::Args(argv + 1, argv + argc), {{"widget-selftest", vpn::widgetSelfTest}});
}
