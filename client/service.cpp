/*
 * Builds account-service calls. It resolves the selected login's host, status port and keys into
 * an Account, joins escaped query pairs, formats https URLs, and makes GET and POST requests with
 * a time-out. fetchOK turns a reply into its body only for status 200.
 */
#include "service.h"

#include <fmt/format.h>

#include "common/text.h"

namespace vpn::service {

Result<Account> accountFor(std::string_view builtinServer, const std::optional<SavedServer>& selectedLogin) {
    if (!selectedLogin) return Error("未登录");
    Account a;
    // An empty built-in address falls back to the entry's address; when both are empty the call
    // fails.
    a.host = builtinServer.empty() ? selectedLogin->ServerAddr : std::string(builtinServer);
    if (a.host.empty()) return Error("无服务器地址");
    a.statusPort = statusPort(selectedLogin->profile.UpdatePort);
    a.username = selectedLogin->Username;
    a.uuid = selectedLogin->profile.UUID;
    return a;
}

// 0 means the profile names no port: 0 gives 8443, and 9443 gives 9443.
int statusPort(std::int64_t updatePort) { return updatePort == 0 ? kDefaultStatusPort : static_cast<int>(updatePort); }

std::string orderedQuery(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    std::string out;
    for (const auto& [k, v] : pairs) {
        // '&' goes only between pairs, and an empty value still gives its key and '=': pairs
        // u="a", k="" give "u=a&k=".
        if (!out.empty()) out += '&';
        out += text::queryEscape(k);
        out += '=';
        out += text::queryEscape(v);
    }
    return out;
}

std::string accountQuery(const Account& a) { return orderedQuery({{"u", a.username}, {"k", a.uuid}}); }

std::string statusQuery(const Account& a, std::string_view deviceID, std::string_view version, bool english) {
    return orderedQuery({{"u", a.username},
                         {"k", a.uuid},
                         {"d", deviceID},
                         {"p", kPlatformName},
                         {"v", version},
                         {"l", english ? "en" : "zh"}});
}

std::string serviceURL(std::string_view host, int port, std::string_view path, std::string_view query) {
    const bool bareIPv6 = host.find(':') != std::string_view::npos && !host.starts_with('[');
    std::string url = bareIPv6 ? fmt::format("https://[{}]:{}{}", host, port, path)
                               : fmt::format("https://{}:{}{}", host, port, path);
    if (!query.empty()) {
        url += '?';
        url += query;
    }
    return url;
}

Error statusError(int status) { return Error(fmt::format("HTTP {}", status)); }

http::Request getRequest(std::string url, http::Duration timeout) {
    http::Request r;
    r.method = "GET";
    r.url = std::move(url);
    r.timeout = timeout;
    return r;
}

http::Request postRequest(std::string url, std::string contentType, std::string body, http::Duration timeout) {
    http::Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.headers.emplace_back("Content-Type", std::move(contentType));
    r.body = std::move(body);
    r.timeout = timeout;
    return r;
}

Result<std::string> fetchOK(http::Client& client, const http::Request& request) {
    auto reply = client.send(request);
    if (!reply) return reply.error();
    // A non-200 reply drops the body and reports only the code, for example "HTTP 404".
    if (reply->status != 200) return statusError(reply->status);
    return std::move(reply->body);
}

}  // namespace vpn::service
