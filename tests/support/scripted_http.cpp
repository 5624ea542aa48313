/*
 * Records each request under a lock, then builds the reply with the test's handler. When the
 * request carries a sink, the status, headers and body are fed through it.
 */
#include "support/scripted_http.h"

namespace vpn::test {

Result<http::Reply> ScriptedHttpClient::send(const http::Request& request) {
    {
        std::lock_guard lk(mu_);
        sent_.push_back(request);
    }
    auto reply = handler_(request);
    if (!reply) return reply;
    // A false from either sink callback ends the call with the same error; when onHead refuses, no
    // body is passed at all.
    if (request.sink.onHead && !request.sink.onHead(reply->status, reply->headers)) {
        return Error("the receiver stopped the transfer");
    }
    if (request.sink.onData) {
        if (!reply->body.empty() && !request.sink.onData(reply->body)) {
            return Error("the receiver stopped the transfer");
        }
        reply->body.clear();
    }
    return reply;
}

Result<http::TlsDetails> ScriptedHttpClient::tlsDetails(const http::TlsTarget& target) {
    return Error("TLS " + target.host + ": not scripted", ErrorKind::transport);
}

std::vector<http::Request> ScriptedHttpClient::sent() const {
    std::lock_guard lk(mu_);
    return sent_;
}

}  // namespace vpn::test
