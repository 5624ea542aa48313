// The window interface's route table: every path the page (and local
// programs) may call, each an exact match for every method.
#pragma once

#include "uirouter.h"

namespace vpn::ui {

RouteTable buildMux();

}  // namespace vpn::ui
