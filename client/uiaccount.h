// The window's account routes: password and sign-on login, logout, the plan
// summary, and the notices and devices of the signed-in account.
#pragma once

#include "platform/http.h"
#include "uirouter.h"

namespace vpn::ui {

void handleLogin(const Request& req, Response& res, http::Client& client = http::systemClient());
void handleOAuthLogin(const Request& req, Response& res);
void handleOAuthAuthURL(const Request& req, Response& res);

}  // namespace vpn::ui
