// The desktop client's entry points, whichever shell this build carries.
#pragma once

#include <string>

#include "cli.h"
#include "guistart.h"

namespace vpn {

// Without arguments the program is the desktop client: returns the exit
// code when it is to end (1 when this build or machine cannot show it).
int runGUI();
// The same start with the client's parts given (tests use stand-ins).
void runGUIWithServices(const GuiServices& services);

// Command `widget-selftest`: the widget's picture with texts, as a PNG.
Status widgetSelfTest(const Args& args);

// A notification from the tray icon; dropped while the tray is not running.
void TrayBalloon(const std::string& title, const std::string& text);

}  // namespace vpn
