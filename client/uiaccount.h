// The window's account routes: password and sign-on login, logout, the plan
// summary, and the notices and devices of the signed-in account.
#pragma once

#include "platform/http.h"
#include "uicontext.h"
#include "uirouter.h"

namespace vpn::ui {

void handleLogin(const Request& req, Response& res, http::Client& client = http::systemClient());
void handleOAuthLogin(const Request& req, Response& res);
void handleOAuthAuthURL(const Request& req, Response& res);

// Ends the tunnel, then forgets the selected entry.
void handleLogout(const UiContext& ctx, const Request& req, Response& res);
// The signed-in account and, when the service answers, its plan figures.
void handlePlan(const UiContext& ctx, const Request& req, Response& res);

void handleNoticeDelete(const UiContext& ctx, const Request& req, Response& res);
void handleDevices(const UiContext& ctx, const Request& req, Response& res);
void handleDeviceRemove(const UiContext& ctx, const Request& req, Response& res);
// Empties the disconnect message the page shows.
void handleNoticeAck(const UiContext& ctx, const Request& req, Response& res);

}  // namespace vpn::ui
