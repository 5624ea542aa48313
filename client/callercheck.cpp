#include "callercheck.h"

#include <string_view>

namespace vpn::ui {
namespace {

// "NAME:PORT" with one of the loopback names and exactly this server's port.
bool hostAllowed(std::string_view host, int ownPort) {
    const auto colon = host.rfind(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view name = host.substr(0, colon);
    return (name == "127.0.0.1" || name == "localhost") && host.substr(colon + 1) == std::to_string(ownPort);
}

// The page's own origin is the one it reached us through.
bool sameOrigin(std::string_view origin, std::string_view host) {
    constexpr std::string_view scheme = "http://";
    return origin.size() == scheme.size() + host.size() && origin.substr(0, scheme.size()) == scheme &&
           origin.substr(scheme.size()) == host;
}

}  // namespace

bool callerAllowed(const httpd::Request& req, int ownPort) {
    const auto host = req.header("Host");
    if (!host || !hostAllowed(*host, ownPort)) return false;
    if (const auto origin = req.header("Origin"); origin && !sameOrigin(*origin, *host)) return false;
    if (const auto site = req.header("Sec-Fetch-Site"); site && *site != "same-origin" && *site != "none") return false;
    return true;
}

void addSafetyHeaders(httpd::Response& res) {
    res.setHeader("Cache-Control", "no-store");
    res.setHeader("X-Content-Type-Options", "nosniff");
}

}  // namespace vpn::ui
