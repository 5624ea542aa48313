// The window's settings, window and diagnostics routes.
#pragma once

#include "uicontext.h"
#include "uirouter.h"

namespace vpn::ui {

// A switch is on only for exactly "true" in the query key "on".
bool switchOn(const Request& req);

// Stores the switch first; a running engine then restarts with it.
void handleHighSpeed(const UiContext& ctx, const Request& req, Response& res);
void handleAutoConnect(const Request& req, Response& res);
void handleStartup(const UiContext& ctx, const Request& req, Response& res);
void handleWidget(const Request& req, Response& res);
void handleTheme(const Request& req, Response& res);
// English only for exactly "en"; remembered in the data folder.
void handleLang(const Request& req, Response& res);

// The main window's operations; each answers {"ok": true}, window or not.
void handleWinDrag(const Request& req, Response& res);
void handleWinResize(const Request& req, Response& res);
void handleWinMinimize(const Request& req, Response& res);
void handleWinMaximize(const Request& req, Response& res);
void handleWinClose(const Request& req, Response& res);

// "/api/diag/send": a manual diagnostics report.
void handleDiagSend(const Request& req, Response& res);

}  // namespace vpn::ui
