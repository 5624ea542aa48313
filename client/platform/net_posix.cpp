/*
 * Socket probes bounded by one deadline per call: each public function turns its limit into a
 * steady-clock deadline, resolves the name on a detached helper thread that can be abandoned when
 * time runs out, then spends what is left on connect, send and poll. Owning wrappers close sockets
 * and free resolver lists on every return.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include <fmt/format.h>

namespace vpn::net {
namespace {

using Clock = std::chrono::steady_clock;

// Closes its descriptor at scope exit; -1, as from a failed socket(), closes nothing, and copying
// is deleted against a double close.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

struct AddrInfoFree {
    void operator()(addrinfo* a) const { freeaddrinfo(a); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

// Clamped at 0 because poll waits forever on a negative time-out: a deadline 250 ms ahead gives
// 250, one already past gives 0.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads errno, so it must be called before anything else can change errno.
std::string sysError(const char* op) { return fmt::format("{}: {}", op, std::strerror(errno)); }

// getaddrinfo has no time-out of its own; run it on a helper thread so a
// stuck resolver cannot hold the caller past its limit.
Result<AddrList> resolveWithin(const std::string& host, int port, int socktype, Family family,
                               Clock::time_point deadline) {
    // Shared so the detached thread keeps the task and its result alive after a timed-out caller
    // returns; the lambda copies its arguments for the same reason.
    auto task = std::make_shared<std::packaged_task<Result<AddrList>()>>([=]() -> Result<AddrList> {
        addrinfo hints{};
        hints.ai_family = family == Family::v4 ? AF_INET : family == Family::v6 ? AF_INET6 : AF_UNSPEC;
        hints.ai_socktype = socktype;
        addrinfo* res = nullptr;
        const std::string service = std::to_string(port);
        const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
        if (rc != 0) return Error(fmt::format("lookup {}: {}", host, gai_strerror(rc)), ErrorKind::transport);
        return AddrList(res);
    });
    auto fut = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    // On timeout the lookup keeps running; the list it finally produces is freed when the thread
    // drops the last reference to the task.
    if (fut.wait_until(deadline) != std::future_status::ready) {
        return Error(fmt::format("lookup {}: i/o timeout", host), ErrorKind::transport);
    }
    return fut.get();
}

std::string formatAddr(const sockaddr* sa) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
        return buf;
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    return buf;
}

std::string formatAddrPort(const sockaddr* sa) {
    if (sa->sa_family == AF_INET) {
        return fmt::format("{}:{}", formatAddr(sa), ntohs(reinterpret_cast<const sockaddr_in*>(sa)->sin_port));
    }
    return fmt::format("[{}]:{}", formatAddr(sa), ntohs(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_port));
}

// Leaves the socket non-blocking, as callers close it right after. A connect that completes at
// once needs no poll; otherwise writability within the time left ends the attempt and SO_ERROR
// tells its outcome.
Status connectWithin(int fd, const addrinfo* a, Clock::time_point deadline) {
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return {};
    if (errno != EINPROGRESS) return Error(sysError("connect"), ErrorKind::transport);
    pollfd p{fd, POLLOUT, 0};
    const int rc = ::poll(&p, 1, remainingMs(deadline));
    if (rc == 0) return Error("connect: i/o timeout", ErrorKind::transport);
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (rc < 0 || err != 0) {
        // Puts the real cause into errno for sysError: poll's own error, or the connect error that
        // SO_ERROR reported.
        errno = rc < 0 ? errno : err;
        return Error(sysError("connect"), ErrorKind::transport);
    }
    return {};
}

int prefixLength(const sockaddr* mask) {
    if (mask == nullptr) return 0;
    const auto* bytes = mask->sa_family == AF_INET
                            ? reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr)
                            : reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    const int n = mask->sa_family == AF_INET ? 4 : 16;
    int bits = 0;
    for (int i = 0; i < n; ++i) bits += __builtin_popcount(bytes[i]);
    return bits;
}

}  // namespace

Result<std::string> udpExchange(const std::string& host, int port, std::string_view request,
                                std::chrono::milliseconds limit, std::size_t maxReply) {
    const auto deadline = Clock::now() + limit;
    auto addrs = resolveWithin(host, port, SOCK_DGRAM, Family::any, deadline);
    if (!addrs) return addrs.error();
    // Only the first resolved address is tried; connecting the UDP socket fixes the peer, so send
    // needs no address.
    const addrinfo* a = addrs->get();
    Fd sock(::socket(a->ai_family, SOCK_DGRAM, 0));
    if (sock.fd < 0 || ::connect(sock.fd, a->ai_addr, a->ai_addrlen) != 0) {
        return Error(sysError("dial udp"), ErrorKind::transport);
    }
    if (::send(sock.fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
        return Error(sysError("write udp"), ErrorKind::transport);
    }
    pollfd p{sock.fd, POLLIN, 0};
    // A poll error is reported as a timeout too.
    if (::poll(&p, 1, remainingMs(deadline)) <= 0) return Error("read udp: i/o timeout", ErrorKind::transport);
    // A longer datagram is cut to maxReply bytes by recv and the rest of it discarded.
    std::string reply(maxReply, '\0');
    const ssize_t n = ::recv(sock.fd, reply.data(), reply.size(), 0);
    if (n < 0) return Error(sysError("read udp"), ErrorKind::transport);
    reply.resize(static_cast<std::size_t>(n));
    return reply;
}

Result<std::string> tcpConnectProbe(const std::string& host, int port, Family family,
                                    std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    auto addrs = resolveWithin(host, port, SOCK_STREAM, family, deadline);
    if (!addrs) return addrs.error();
    Error last("connect: no address", ErrorKind::transport);
    // Addresses are tried in resolver order against the one deadline, so a slow first address
    // leaves less time for the rest; the last failure is what gets returned.
    for (const addrinfo* a = addrs->get(); a != nullptr; a = a->ai_next) {
        Fd sock(::socket(a->ai_family, SOCK_STREAM, 0));
        if (sock.fd < 0) {
            last = Error(sysError("socket"), ErrorKind::transport);
            continue;
        }
        auto st = connectWithin(sock.fd, a, deadline);
        if (!st) {
            last = st.error();
            continue;
        }
        sockaddr_storage local{};
        socklen_t len = sizeof local;
        // The kernel-chosen local address and port of the connected socket are the probe's result.
        getsockname(sock.fd, reinterpret_cast<sockaddr*>(&local), &len);
        return formatAddrPort(reinterpret_cast<sockaddr*>(&local));
    }
    return last;
}

Result<std::vector<std::string>> resolveHost(const std::string& host) {
    // Port 0 asks for addresses only; the lookup gets a fixed ten-second limit.
    auto addrs = resolveWithin(host, 0, SOCK_STREAM, Family::any, Clock::now() + std::chrono::seconds(10));
    if (!addrs) return addrs.error();
    std::vector<std::string> out;
    for (const addrinfo* a = addrs->get(); a != nullptr; a = a->ai_next) out.push_back(formatAddr(a->ai_addr));
    return out;
}

std::vector<std::string> interfaceAddresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // Entries without an address, and families other than IPv4 and IPv6, are skipped.
        if (i->ifa_addr == nullptr) continue;
        const int fam = i->ifa_addr->sa_family;
        if (fam != AF_INET && fam != AF_INET6) continue;
        out.push_back(fmt::format("{}/{}", formatAddr(i->ifa_addr), prefixLength(i->ifa_netmask)));
    }
    freeifaddrs(list);
    return out;
}

}  // namespace vpn::net
