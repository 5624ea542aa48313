// Test support: an HTTP client double whose replies come from a function the
// test supplies, with a record of every request sent through it.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "platform/http.h"

namespace vpn::test {

class ScriptedHttpClient final : public http::Client {
public:
    using Handler = std::function<Result<http::Reply>(const http::Request&)>;
    explicit ScriptedHttpClient(Handler handler) : handler_(std::move(handler)) {}

    // A request with a body sink gets the reply's head and body through it,
    // and an empty body in the returned reply, as the real client does.
    Result<http::Reply> send(const http::Request& request) override;
    Result<http::TlsDetails> tlsDetails(const http::TlsTarget& target) override;

    std::vector<http::Request> sent() const;

private:
    Handler handler_;
    mutable std::mutex mu_;
    std::vector<http::Request> sent_;
};

}  // namespace vpn::test
