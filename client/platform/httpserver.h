// A plain HTTP server on a loopback address: the window's interface and the
// sign-on callback. Every request runs on a task of its own; replies go out
// without waiting for the delayed acknowledgement (no Nagle), and no other
// process may share the listening port.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "platform/http.h"

namespace vpn::httpd {

struct Request {
    std::string method;
    std::string path;  // decoded, without the query
    // Decoded query pairs in the order they came ("+" reads as a blank).
    std::vector<std::pair<std::string, std::string>> query;
    http::Headers headers;
    std::string body;

    // The first value of `key`; "" when the key is absent.
    std::string queryValue(std::string_view key) const {
        for (const auto& [k, v] : query) {
            if (k == key) return v;
        }
        return {};
    }
    std::optional<std::string> header(std::string_view name) const { return http::findHeader(headers, name); }
};

struct Response {
    int status = 200;
    http::Headers headers;
    std::string body;

    // Replaces any header of that name (letter case ignored).
    void setHeader(std::string_view name, std::string value) {
        for (auto it = headers.begin(); it != headers.end();) {
            it = http::findHeader({*it}, name) ? headers.erase(it) : it + 1;
        }
        headers.emplace_back(std::string(name), std::move(value));
    }
    std::optional<std::string> header(std::string_view name) const { return http::findHeader(headers, name); }
};

using Handler = std::function<void(const Request&, Response&)>;

class Server {
public:
    virtual ~Server() = default;
    // The port the listener got.
    virtual int port() const = 0;
    // Serves every method and path through `handler` until stop(); returns
    // an error when serving could not go on.
    virtual Status serve(Handler handler) = 0;
    // Ends serve() from another thread; requests still running finish first.
    virtual void stop() = 0;
};

// Listens on host:port (port 0: one the system picks).
Result<std::unique_ptr<Server>> listen(const std::string& host, int port);

}  // namespace vpn::httpd
