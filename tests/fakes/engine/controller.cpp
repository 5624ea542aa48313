/*
 * Serves an HTTP control interface built from a configuration's outbounds. The constructor copies
 * the "outbounds" array, records the start time and registers every route. listen binds the port
 * and runs the server on its own thread, and stop (also run by the destructor) ends it and joins
 * that thread. Each request first passes the bearer-secret check, then reaches a GET handler:
 * /connections reports totals that grow with elapsed time, and /proxies/{name} describes the
 * outbound whose tag matches.
 */
#include "controller.h"

#include <chrono>

namespace fake {
namespace {

const char* const kUnauthorized = R"({"message":"Unauthorized"})";
const char* const kNotFound = R"({"message":"Resource not found"})";

// Lowercase configuration types become display names; any other type passes through unchanged, so
// "socks" stays "socks".
std::string displayType(const std::string& type) {
    if (type == "selector") return "Selector";
    if (type == "urltest") return "URLTest";
    if (type == "vless") return "VLESS";
    if (type == "hysteria2") return "Hysteria2";
    if (type == "direct") return "Direct";
    return type;
}

// A group's "outbounds" may be one string or an array of strings; a missing or other-typed value
// gives an empty list.
std::vector<std::string> members(const Json& outbound) {
    const Json& v = outbound.contains("outbounds") ? outbound["outbounds"] : Json();
    if (v.is_string()) return {v.get<std::string>()};
    std::vector<std::string> out;
    if (v.is_array()) {
        for (const auto& e : v) out.push_back(e.get<std::string>());
    }
    return out;
}

// "host:port" or "[v6]:port" into its parts; false when it has no port.
bool splitHostPort(const std::string& addr, std::string& host, int& port) {
    // The last colon separates the port, so "[::1]:9090" gives host "::1" and port 9090, and
    // "host:" fails because stoi finds no digits.
    const auto colon = addr.rfind(':');
    if (colon == std::string::npos) return false;
    host = addr.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    try {
        port = std::stoi(addr.substr(colon + 1));
    } catch (...) {
        return false;
    }
    return port >= 0 && port <= 65535;
}

}  // namespace

// A configuration without "outbounds" gets an empty array. Routes are registered here, so they
// exist before listen starts serving.
Controller::Controller(const Json& config, ControllerOptions options)
    : outbounds_(config.contains("outbounds") ? config["outbounds"] : Json::array()),
      options_(std::move(options)),
      started_(std::chrono::steady_clock::now()) {
    routes();
}

Controller::~Controller() { stop(); }

// An empty secret turns the check off; otherwise the header must equal "Bearer " plus the secret
// exactly.
bool Controller::authorised(const httplib::Request& req) const {
    if (options_.secret.empty()) return true;
    return req.get_header_value("Authorization") == "Bearer " + options_.secret;
}

std::string Controller::connections() const {
    // Totals are rate times elapsed milliseconds over 1000, multiplied first to keep fractions of
    // a second: 1000000 per second after 2500 ms gives 2500000.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count();
    Json body;  // keys in byte order, as the engine writes them
    body["connections"] = Json::array();
    body["downloadTotal"] = options_.downPerSecond * ms / 1000;
    body["memory"] = 8 * 1024 * 1024;
    body["uploadTotal"] = options_.upPerSecond * ms / 1000;
    return body.dump();
}

// Only the first object whose tag matches is described; non-objects are skipped, and nullopt means
// the route answers 404.
std::optional<std::string> Controller::proxy(const std::string& name) const {
    for (const auto& o : outbounds_) {
        if (!o.is_object() || o.value("tag", "") != name) continue;
        const std::string type = o.value("type", "");
        Json body;
        body["type"] = displayType(type);
        body["name"] = name;
        // UDP is reported off only for a vless outbound whose network is "tcp".
        body["udp"] = type != "vless" || o.value("network", "") != "tcp";
        body["history"] = Json::array();
        if (type == "selector" || type == "urltest") {
            const auto all = members(o);
            // "now" starts as the first member or "" for an empty group. A selector's non-empty
            // default replaces it, and a urltest takes nowTag when set: urltest ["a","b"] with no
            // nowTag gives "a".
            std::string now = all.empty() ? "" : all.front();
            if (type == "selector" && !o.value("default", "").empty()) now = o.value("default", "");
            if (type == "urltest" && !options_.nowTag.empty()) now = options_.nowTag;
            body["now"] = now;
            body["all"] = all;
        }
        return body.dump();
    }
    return std::nullopt;
}

void Controller::routes() {
    server_.set_tcp_nodelay(true);
    // The library's default adds SO_REUSEPORT, which would let a second
    // engine share a port the engine itself fails to get.
    server_.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Runs before routing on every path, so a request without the right secret gets 401 even for
    // an unknown path.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (authorised(req)) return httplib::Server::HandlerResponse::Unhandled;
        res.status = 401;
        res.set_content(kUnauthorized, "application/json");
        return httplib::Server::HandlerResponse::Handled;
    });
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"hello":"clash"})", "application/json");
    });
    server_.Get("/version", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"meta":true,"premium":true,"version":"sing-box 1.12.0"})", "application/json");
    });
    server_.Get("/connections", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(connections(), "application/json");
    });
    server_.Get(R"(/proxies/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
        if (auto body = proxy(req.matches[1].str())) {
            res.set_content(*body, "text/plain");
            return;
        }
        res.status = 404;
        res.set_content(kNotFound, "application/json");
    });
}

std::optional<std::string> Controller::listen(const std::string& address) {
    std::string host;
    int port = 0;
    if (!splitHostPort(address, host, port)) {
        return "external controller listen error: listen tcp " + address + ": missing port in address";
    }
    // An address such as ":9090" binds 127.0.0.1.
    if (host.empty()) host = "127.0.0.1";
    if (!server_.bind_to_port(host, port)) {
        return "external controller listen error: listen tcp " + address + ": bind: address already in use";
    }
    // listenEnded_ lets the wait below finish even when the loop returns without ever reporting
    // that it runs.
    thread_ = std::thread([this] {
        server_.listen_after_bind();
        listenEnded_ = true;
    });
    // stop() does nothing until the loop runs, so a termination that comes
    // right after the start would leave the engine serving for ever.
    while (!server_.is_running() && !listenEnded_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::nullopt;
}

void Controller::stop() {
    server_.stop();
    // The joinable check lets a second call, as the destructor makes after an explicit stop, skip
    // the join.
    if (thread_.joinable()) thread_.join();
}

}  // namespace fake
