#include <cstdio>
#include <cstdlib>

#include "cli.h"
#include "desktop/shell.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        const int code = vpn::runGUI();
        // The background tasks and the shell's threads are never joined: the
        // process ends under them without running static destructors they
        // may still be using.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    vpn::platform::attachParentConsole();
    return vpn::runCommand(vpn::Args(argv + 1, argv + argc), {{"widget-selftest", vpn::widgetSelfTest}});
}
