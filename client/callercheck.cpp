#include "callercheck.h"

#include <string_view>

namespace vpn::ui {
namespace {

bool hostAllowed(const std::string& host, int ownPort) {
    const std::string port = ":" + std::to_string(ownPort);
    return host == "127.0.0.1" + port || host == "localhost" + port;
}

}  // namespace

bool callerAllowed(const httpd::Request& req, int ownPort) {
    const auto host = req.header("Host");
    if (!host || !hostAllowed(*host, ownPort)) return false;
    // The page's own origin is the one it reached us through.
    if (const auto origin = req.header("Origin"); origin && *origin != "http://" + *host) return false;
    if (const auto site = req.header("Sec-Fetch-Site"); site && *site != "same-origin" && *site != "none") return false;
    return true;
}

void addSafetyHeaders(httpd::Response& res) {
    res.setHeader("Cache-Control", "no-store");
    res.setHeader("X-Content-Type-Options", "nosniff");
}

}  // namespace vpn::ui
