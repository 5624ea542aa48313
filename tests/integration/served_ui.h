// Test support: the client's `serve` command running as a process of its
// own on a free loopback port, and plain HTTP requests to it the way the
// page, curl or another web page would send them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/http.h"
#include "platform/process.h"

namespace vpn::test {

class ServedUI {
public:
    // Starts `serve -port N` plus `extraArgs` with the test's environment and
    // waits until it answers.
    explicit ServedUI(const std::vector<std::string>& extraArgs = {});
    ~ServedUI();
    ServedUI(const ServedUI&) = delete;
    ServedUI& operator=(const ServedUI&) = delete;

    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // What the process printed so far.
    std::string output() const;

    // A request with the Host header curl would send, plus `headers`.
    http::Reply send(const std::string& method, const std::string& target, const std::string& body = {},
                     const http::Headers& headers = {});
    http::Reply get(const std::string& target) { return send("GET", target); }
    http::Reply post(const std::string& target, const std::string& body = {}) { return send("POST", target, body); }

private:
    int port_ = 0;
    std::string outPath_;
    std::unique_ptr<platform::Process> process_;
};

}  // namespace vpn::test
