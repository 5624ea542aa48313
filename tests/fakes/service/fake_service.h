// The stand-in operator service: HTTPS (or plain HTTP) on a loopback address
// the test picks, replies scripted per method and path, and a record of every
// request it received.
//
// HTTPS uses a certificate for the address issued by an authority made when
// the service is created; caPemPath() names its PEM file, for the client's
// extra-trust-anchor variable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace vpn::test {

class TestAuthority;

enum class RangeMode {
    ignore,  // answer the whole body with the scripted status
    honour,  // "bytes=N-": 206 from N, or 416 when N is at or past the end
};

// One scripted reply, built like
//   ScriptedReply(206, body).withHeader("X-A", "b").stallAfter(10)
struct ScriptedReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    http::Headers headers;
    std::chrono::milliseconds delay{0};  // before anything is sent; cut short by stop()
    // Send the head and the first stallBytes of the body, then hang until
    // stop(); the body must be longer than stallBytes.
    bool stall = false;
    std::size_t stallBytes = 0;
    RangeMode range = RangeMode::ignore;
    // Send the body in pieces of paceBytes with a pause before each.
    std::size_t paceBytes = 0;
    std::chrono::milliseconds pacePause{0};

    explicit ScriptedReply(int s = 200, std::string b = {}) : status(s), body(std::move(b)) {}
    ScriptedReply& withContentType(std::string t) {
        contentType = std::move(t);
        return *this;
    }
    ScriptedReply& withHeader(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    ScriptedReply& after(std::chrono::milliseconds d) {
        delay = d;
        return *this;
    }
    ScriptedReply& stallAfter(std::size_t bytes) {
        stall = true;
        stallBytes = bytes;
        return *this;
    }
    ScriptedReply& paced(std::size_t bytes, std::chrono::milliseconds pause) {
        paceBytes = bytes;
        pacePause = pause;
        return *this;
    }
    ScriptedReply& ranges(RangeMode m) {
        range = m;
        return *this;
    }
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string query;      // as sent, without the "?"
    http::Headers headers;  // as sent (names in the server's order)
    std::string body;

    std::optional<std::string> header(std::string_view name) const { return http::findHeader(headers, name); }
};

// A fixed loopback address and port shared by tests that may run at the same
// time in other processes: the client reaches the service on a port the
// protocol fixes, so such tests take turns instead of failing to bind.
class AddressLock {
public:
    AddressLock(const std::string& address, int port);
    ~AddressLock();
    AddressLock(const AddressLock&) = delete;
    AddressLock& operator=(const AddressLock&) = delete;

private:
    int fd_ = -1;
};

class FakeService {
public:
    enum class Scheme { https, http };

    explicit FakeService(Scheme scheme = Scheme::https);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // Listens on address:port (port 0: a free one) and serves on a background
    // thread. Throws std::runtime_error when the address cannot be bound.
    void start(const std::string& address, int port = 0);
    // Releases every delayed or stalled reply and stops serving.
    void stop();

    // The reply for every request to method and path from now on.
    void reply(const std::string& method, const std::string& path, ScriptedReply r);
    // A reply for the next request only; queued ones are used before the standing one.
    void replyOnce(const std::string& method, const std::string& path, ScriptedReply r);

    std::vector<RecordedRequest> requests() const;

    const std::string& address() const { return address_; }
    int port() const { return port_; }
    std::string baseURL() const;  // "https://127.0.0.2:8443"
    // The PEM file of the service's authority; empty for plain HTTP.
    const std::string& caPemPath() const { return caPemPath_; }

private:
    struct Route {
        std::optional<ScriptedReply> standing;
        std::deque<ScriptedReply> once;
    };
    void serve(const httplib::Request& req, httplib::Response& res);
    ScriptedReply nextReply(const std::string& method, const std::string& path);
    void record(const httplib::Request& req);
    bool waitUnlessStopping(std::chrono::milliseconds d);
    void waitForStop();
    void deliver(const ScriptedReply& r, int status, std::string body, httplib::Response& res);

    // Held while a fixed port is bound; released last, after the listener closed.
    std::optional<AddressLock> fixedAddress_;
    Scheme scheme_;
    std::unique_ptr<TestAuthority> authority_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::string address_;
    int port_ = 0;
    std::string tempDir_;
    std::string caPemPath_;

    mutable std::mutex mu_;
    std::condition_variable stopCv_;
    bool stopping_ = false;
    std::map<std::pair<std::string, std::string>, Route> routes_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace vpn::test
