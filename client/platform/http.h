// HTTP(S) client. Every call stands alone: its own connection, its own limits,
// certificates verified against the system's trust anchors plus the optional
// extra anchors named by the build's extra-CA environment variable, and no
// proxy unless the request asks for the environment's.
//
// A call fails with an Error of kind transport when the exchange did not
// complete (refused, name resolution, TLS, a time-out, cancelled, connection
// lost); any reply that arrived whole is a value, whatever its status.
#pragma once

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace vpn::http {

using Duration = std::chrono::milliseconds;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header called `name` (letter case ignored), if any.
inline std::optional<std::string> findHeader(const Headers& headers, std::string_view name) {
    const auto sameName = [name](std::string_view k) {
        if (k.size() != name.size()) return false;
        for (std::size_t i = 0; i < k.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(k[i])) != std::tolower(static_cast<unsigned char>(name[i]))) {
                return false;
            }
        }
        return true;
    };
    for (const auto& [k, v] : headers) {
        if (sameName(k)) return v;
    }
    return std::nullopt;
}

// Streams a reply body to the caller instead of collecting it in Reply::body.
struct BodySink {
    // Called once the final status and headers are in, before any body byte.
    // Returning false ends the call with an error.
    std::function<bool(int status, const Headers& headers)> onHead;
    // Called for every piece of the body. Returning false ends the call with an error.
    std::function<bool(std::string_view data)> onData;
};

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;  // sent as given; nothing is added but what HTTP itself needs
    std::string body;

    // Zero means no limit of that kind.
    Duration timeout{0};              // the whole exchange, body included
    Duration connectTimeout{0};       // name resolution and TCP connect
    Duration tlsHandshakeTimeout{0};  // from TCP connect to the end of the TLS handshake
    Duration replyHeaderTimeout{0};   // from sending the request to the end of the reply's headers

    // Asks for the bytes from this offset to the end ("Range: bytes=N-").
    std::optional<std::int64_t> rangeFrom;

    bool proxyFromEnvironment = false;

    // Only diagnostics that report whatever answers turn this off; nothing
    // they receive is trusted or acted on, and they send no credentials.
    bool verifyPeer = true;

    // Set by another thread to end the call; it then fails within about 100 ms.
    const std::atomic<bool>* cancel = nullptr;
    // Polled on the calling thread at least every 100 ms while the call runs
    // (a stall detector, say); returning false ends the call like a cancellation.
    std::function<bool()> keepGoing;

    // When set, the body goes to the sink and Reply::body stays empty.
    BodySink sink;
};

struct Reply {
    int status = 0;
    Headers headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }
};

// What a TLS handshake with a peer showed, for diagnostics.
struct TlsTarget {
    std::string host;
    int port = 443;
    Duration connectTimeout{0};
    Duration tlsHandshakeTimeout{0};
    bool proxyFromEnvironment = false;
    bool verifyPeer = true;  // see Request::verifyPeer
    bool ipv4Only = false;
};

struct TlsDetails {
    std::string protocol;    // "TLSv1.3"
    int protocolNumber = 0;  // 0x0304 for TLS 1.3
    std::string cipher;
    std::string peerSubject;  // RFC 2253 form of the first certificate the peer sent
    std::string peerCommonName;
    std::string peerIssuer;
    std::chrono::system_clock::time_point notBefore;
    std::chrono::system_clock::time_point notAfter;
};

// Injectable so callers can be tested with a scripted double.
class Client {
public:
    virtual ~Client() = default;
    virtual Result<Reply> send(const Request& request) = 0;
    // Connects and completes a TLS handshake (verified unless the target says
    // otherwise), then hangs up.
    virtual Result<TlsDetails> tlsDetails(const TlsTarget& target) = 0;
};

// The platform's client. It keeps no state between calls and may be used
// from any number of threads at once.
Client& systemClient();

// The URL without its query or fragment, for error texts: queries carry
// account keys that must not end up in messages or reports.
inline std::string urlForMessages(std::string_view url) { return std::string(url.substr(0, url.find_first_of("?#"))); }

}  // namespace vpn::http
