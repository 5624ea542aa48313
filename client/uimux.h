// The window interface's route table: every path the page (and local
// programs) may call, each an exact match for every method.
#pragma once

#include <memory>

#include "uicontext.h"
#include "uirouter.h"

namespace vpn::ui {

// The process's routes.
RouteTable buildMux();
// The same routes acting on `ctx` (tests give their own manager).
RouteTable buildMux(std::shared_ptr<const UiContext> ctx);

}  // namespace vpn::ui
