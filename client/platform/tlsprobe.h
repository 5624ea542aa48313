// A diagnostic TLS handshake: it reports what the peer offers without
// trusting it, so it also works where a middlebox replaces the certificate.
// Nothing is sent over the connection; it is closed after the handshake.
#pragma once

#include <chrono>
#include <string>

#include "common/result.h"

namespace vpn::platform {

struct TlsProbeResult {
    int version = 0;        // the negotiated protocol number, 0x0304 for TLS 1.3
    std::string peerCN;     // common name of the first certificate the peer sent
};

// IPv4 only; `limit` covers the connect and the handshake each.
Result<TlsProbeResult> probeTls(const std::string& host, int port, std::chrono::milliseconds limit);

}  // namespace vpn::platform
