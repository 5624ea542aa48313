// The client's parts as the desktop start uses them.
#pragma once

#include "guistart.h"

namespace vpn {

GuiServices guiServices();

}  // namespace vpn
