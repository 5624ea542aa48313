// The window's connection routes: connect, disconnect, node choice, removal
// and import.
#pragma once

#include "uirouter.h"

namespace vpn::ui {

// A POST body holding a node link; otherwise (or for an empty body) the
// clipboard's text, which is empty when the clipboard cannot be read.
void handleImport(const Request& req, Response& res);

}  // namespace vpn::ui
