// The engine's control interface, as far as the client uses it: traffic
// totals at /connections and the members of groups at /proxies/{name}, with
// the bearer secret checked when the configuration sets one.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "schema.h"

namespace fake {

struct ControllerOptions {
    std::string secret;
    std::string nowTag;              // "now" of urltest groups; "" = the first member
    std::int64_t downPerSecond = 0;  // growth of downloadTotal
    std::int64_t upPerSecond = 0;    // growth of uploadTotal
};

class Controller {
public:
    Controller(const Json& config, ControllerOptions options);
    ~Controller();

    // Binds "host:port" ("[v6]:port"; an empty host means 127.0.0.1 here);
    // the engine's error text when that fails.
    std::optional<std::string> listen(const std::string& address);
    void stop();

private:
    void routes();
    bool authorised(const httplib::Request& req) const;
    std::string connections() const;
    std::optional<std::string> proxy(const std::string& name) const;

    Json outbounds_;
    ControllerOptions options_;
    std::chrono::steady_clock::time_point started_;
    httplib::Server server_;
    std::thread thread_;
    std::atomic<bool> listenEnded_{false};
};

}  // namespace fake
