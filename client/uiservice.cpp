/*
 * Wraps dispatch with the caller check and the safety headers, and starts the server on a shared,
 * read-only copy of the routes.
 */
#include "uiservice.h"

#include <memory>

#include "callercheck.h"

namespace vpn::ui {

Response respond(const RouteTable& routes, const Request& req, int ownPort) {
    Response res;
    if (callerAllowed(req, ownPort)) {
        dispatch(routes, req, res);
    } else {
        writeError(res, 403, kCallerRefused);
    }
    // Added after either branch, so refused callers get the safety headers too.
    addSafetyHeaders(res);
    return res;
}

Status serveRoutes(httpd::Server& server, RouteTable routes) {
    const int port = server.port();
    // The table is moved into a shared pointer to const, so the copies of the server's handler
    // share one table; the port is read once before serving.
    auto table = std::make_shared<const RouteTable>(std::move(routes));
    return server.serve([table, port](const Request& req, Response& res) { res = respond(*table, req, port); });
}

}  // namespace vpn::ui
