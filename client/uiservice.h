// Serving the window's interface: every request passes the caller check,
// reaches its route and leaves with the safety headers.
#pragma once

#include "common/result.h"
#include "platform/httpserver.h"
#include "uirouter.h"

namespace vpn::ui {

// The answer to one request for the server listening on `ownPort`. A
// refused caller gets 403 and no route runs.
Response respond(const RouteTable& routes, const Request& req, int ownPort);

// Serves the routes on the bound server until it stops or fails.
Status serveRoutes(httpd::Server& server, RouteTable routes);

}  // namespace vpn::ui
