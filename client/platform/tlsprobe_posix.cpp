/*
 * Opens a non-blocking IPv4 connection, runs an OpenSSL client handshake over it without checking
 * the certificate, and reads the negotiated version and the leaf certificate's common name.
 * connectV4 hands its descriptor to probeTls, which closes it on every path. handshake keeps
 * calling SSL_connect until it is done, has failed or is past the deadline.
 */
#include "platform/tlsprobe.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>


namespace vpn::platform {
namespace {

using Clock = std::chrono::steady_clock;
using SslCtx = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
using Ssl = std::unique_ptr<SSL, decltype(&SSL_free)>;

// Every error this file returns carries the transport kind.
Error transport(std::string text) { return Error(std::move(text), ErrorKind::transport); }

Result<int> connectV4(const std::string& host, int port, Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
    if (rc != 0) return transport(fmt::format("lookup {}: {}", host, gai_strerror(rc)));
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(res, &freeaddrinfo);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return transport("socket failed");
    // On a non-blocking socket connect normally reports EINPROGRESS; any other failure closes the
    // descriptor here.
    if (::connect(fd, res->ai_addr, res->ai_addrlen) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return transport("connect: connection refused");
    }
    pollfd p{fd, POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    int err = 0;
    socklen_t len = sizeof err;
    // Writable means the connect has finished; a zero or negative poll result counts as a timeout,
    // and a passed deadline is clamped to 0 so poll cannot wait without end.
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) {
        ::close(fd);
        return transport("connect: i/o timeout");
    }
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
        ::close(fd);
        return transport(fmt::format("connect: {}", std::strerror(err)));
    }
    return fd;
}

// Drives a non-blocking handshake until it completes or the deadline passes.
Status handshake(SSL* ssl, int fd, Clock::time_point deadline) {
    for (;;) {
        const int rc = SSL_connect(ssl);
        if (rc == 1) return {};
        const int why = SSL_get_error(ssl, rc);
        if (why != SSL_ERROR_WANT_READ && why != SSL_ERROR_WANT_WRITE) {
            const unsigned long code = ERR_get_error();
            return transport(code != 0 ? fmt::format("tls: {}", ERR_reason_error_string(code))
                                       : std::string("tls: handshake failed"));
        }
        // WANT_READ or WANT_WRITE means the socket would block; wait for that direction, then call
        // SSL_connect again.
        pollfd p{fd, static_cast<short>(why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Testing left first keeps a passed deadline from reaching poll as a negative, endless
        // timeout.
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return transport("tls: handshake timeout");
    }
}

std::string commonName(X509* cert) {
    if (cert == nullptr) return {};
    char buf[256] = {};
    // buf starts zeroed, so a missing name yields an empty string.
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buf, sizeof buf);
    return buf;
}

}  // namespace

Result<TlsProbeResult> probeTls(const std::string& host, int port, std::chrono::milliseconds limit) {
    auto fd = connectV4(host, port, Clock::now() + limit);
    if (!fd) return fd.error();
    SslCtx ctx(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    Ssl ssl(ctx ? SSL_new(ctx.get()) : nullptr, &SSL_free);
    if (!ssl) {
        ::close(*fd);
        return transport("tls: set-up failed");
    }
    // Without verification the handshake completes whatever certificate the peer shows.
    SSL_set_verify(ssl.get(), SSL_VERIFY_NONE, nullptr);
    SSL_set_tlsext_host_name(ssl.get(), host.c_str());
    SSL_set_fd(ssl.get(), *fd);
    auto st = handshake(ssl.get(), *fd, Clock::now() + limit);
    TlsProbeResult out;
    if (st) {
        out.version = SSL_version(ssl.get());
        // get1 returns a counted reference, released below; X509_free accepts null.
        X509* peer = SSL_get1_peer_certificate(ssl.get());
        out.peerCN = commonName(peer);
        X509_free(peer);
        SSL_shutdown(ssl.get());
    }
    ::close(*fd);
    if (!st) return st.error();
    return out;
}

}  // namespace vpn::platform
