// Who may use the window's interface. The client runs elevated and its
// interface sits on a loopback port that every web page the user opens can
// reach, so a request is served only when it is plainly the client's own
// page or a local program: the Host names the loopback address with this
// server's port (a rebinding host name never matches), and a browser's
// Origin or Sec-Fetch-Site, when sent, say the request comes from this very
// origin. Local programs (curl, the command line) send neither and pass.
#pragma once

#include <string>

#include "platform/httpserver.h"

namespace vpn::ui {

// The text of a refused request's 403 reply.
inline constexpr const char* kCallerRefused = "forbidden";

// Whether the request may be served by the server listening on `ownPort`.
bool callerAllowed(const httpd::Request& req, int ownPort);

// Headers every reply carries: never cached, never sniffed as another type.
void addSafetyHeaders(httpd::Response& res);

}  // namespace vpn::ui
