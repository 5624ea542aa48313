/*
 * Tests the checks run before connecting. They cover the STUN-style UDP probe against local UDP
 * peers, the rule that any answering target is enough, the 30-second cache of the probe's answer,
 * and how the active network mode is read from the clash API group or, failing that, from the last
 * render. UdpResponder runs a reply function on its own thread for each datagram, and its
 * destructor stops and joins that thread before closing the socket.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "clashapi.h"
#include "config.h"
#include "preflight.h"
#include "support/scripted_http.h"

using namespace vpn;
using namespace std::chrono_literals;

namespace {

// A loopback UDP peer that answers each request with reply(request).
class UdpResponder {
public:
    explicit UdpResponder(std::function<std::string(const std::string&)> reply) : reply_(std::move(reply)) {
        // The zeroed sin_port lets the kernel choose a free port, which getsockname then reports.
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // The thread starts only after fd_ and port_ are set, so loop never sees an unbound
        // socket.
        thread_ = std::thread([this] { loop(); });
    }
    ~UdpResponder() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    std::string lastRequest() {
        std::lock_guard g(mu_);
        return last_;
    }

private:
    void loop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms poll timeout bounds how long the destructor's join waits after stop_ is
            // set.
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[512];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) continue;
            const std::string req(buf, static_cast<std::size_t>(n));
            {
                std::lock_guard g(mu_);
                // last_ is written here and read by lastRequest on the test thread, hence the
                // lock.
                last_ = req;
            }
            const std::string out = reply_(req);
            // An empty reply means the peer stays silent, which lets a probe run into its timeout.
            if (!out.empty()) ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    std::function<std::string(const std::string&)> reply_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    std::string last_;
};

// The 8 header bytes of an answer that the cases below accept. Cases vary single parts of it to
// show which ones are checked.
std::string successHeader() { return std::string("\x01\x01\x00\x00\x21\x12\xA4\x42", 8); }

}  // namespace

TEST(Preflight, BindingRequestHasTheFixedHeaderAndRandomId) {
    UdpResponder peer([](const std::string&) { return std::string(); });
    EXPECT_FALSE(stunReachable({"127.0.0.1", peer.port()}, 300ms));
    const std::string req = peer.lastRequest();
    // The request is a 20-byte header. The fixed first 8 bytes are checked, and the last 12 are
    // the random id.
    ASSERT_EQ(req.size(), 20U);
    EXPECT_EQ(req.substr(0, 8), std::string("\x00\x01\x00\x00\x21\x12\xA4\x42", 8));
}

TEST(Preflight, AnswersCountByTypeCookieAndLength) {
    const struct {
        const char* what;
        std::function<std::string(const std::string&)> reply;
        bool want;
    } cases[] = {
        {"echoed id", [](const std::string& r) { return successHeader() + r.substr(8); }, true},
        {"other id", [](const std::string&) { return successHeader() + std::string(12, 'x'); }, true},
        {"19 bytes", [](const std::string&) { return successHeader() + std::string(11, 'x'); }, false},
        {"error response", [](const std::string& r) { return std::string("\x01\x11", 2) + r.substr(2); }, false},
        {"bad cookie", [](const std::string& r) { return std::string("\x01\x01\x00\x00\x21\x12\xA4\x43", 8) + r.substr(8); }, false},
    };
    for (const auto& c : cases) {
        UdpResponder peer(c.reply);
        EXPECT_EQ(stunReachable({"127.0.0.1", peer.port()}, 500ms), c.want) << c.what;
    }
}

TEST(Preflight, OneAnsweringTargetIsEnough) {
    UdpResponder good([](const std::string& r) { return successHeader() + r.substr(8); });
    UdpResponder silent([](const std::string&) { return std::string(); });
    EXPECT_TRUE(probeUDPEgress({{"127.0.0.1", silent.port()}, {"127.0.0.1", good.port()}}, 300ms, 600ms));
    // An unresolvable host counts as a target that does not answer, so that list has no answering
    // target.
    EXPECT_FALSE(probeUDPEgress({{"127.0.0.1", silent.port()}, {"no-such-host.invalid", 3478}}, 200ms, 400ms));
}

TEST(Preflight, AnswerIsCachedForThirtySecondsUnlessInvalidated) {
    UdpProbeCache cache;
    int probes = 0;
    // Successive probes alternate true, false, true, so each fresh probe can be told apart from a
    // cached answer.
    auto probe = [&] { return ++probes % 2 == 1; };
    const auto t0 = UdpProbeCache::Clock::time_point{} + 1h;
    EXPECT_TRUE(cache.answer(t0, probe));
    EXPECT_TRUE(cache.answer(t0 + 10s, probe));
    EXPECT_EQ(probes, 1);
    cache.invalidate();
    // invalidate forces a new probe at once, whose false answer is cached from t0 + 11s.
    EXPECT_FALSE(cache.answer(t0 + 11s, probe));
    EXPECT_EQ(probes, 2);
    EXPECT_FALSE(cache.answer(t0 + 40s, probe));
    // t0 + 40s is 29 s after the cached answer and is still served from cache. t0 + 41s is exactly
    // 30 s later and probes again.
    EXPECT_TRUE(cache.answer(t0 + 41s, probe));
    EXPECT_EQ(probes, 3);
}

TEST(Preflight, NetModeFollowsTheGroupOrTheLastRender) {
    const struct {
        const char* what;
        Result<http::Reply> reply;
        bool renderedUdp;
        std::string want;
    } cases[] = {
        {"hy2 member", http::Reply{200, {}, R"({"type":"URLTest","now":"hy2-0"})"}, false, "极速 · UDP/QUIC"},
        {"vless member", http::Reply{200, {}, R"({"now":"vless-1"})"}, true, "高兼容 · TCP · 已自动规避 UDP 限制"},
        {"cdn member, udp", http::Reply{200, {}, R"({"now":"cf-ws"})"}, true, "极速 · UDP/QUIC"},
        {"cdn member, tcp", http::Reply{200, {}, R"({"now":"cf-ws"})"}, false, "高兼容 · TCP"},
        {"status ignored", http::Reply{500, {}, R"({"now":"vless-0"})"}, false, "高兼容 · TCP · 已自动规避 UDP 限制"},
        {"not an object", http::Reply{200, {}, R"(["hy2"])"}, false, "高兼容 · TCP"},
        {"no answer", Error("timeout", ErrorKind::transport), true, "极速 · UDP/QUIC"},
    };
    setClashAddr("127.0.0.1:12345");
    setClashSecret("sekrit");
    for (const auto& c : cases) {
        renderedUDP = c.renderedUdp;
        test::ScriptedHttpClient client([&](const http::Request&) { return c.reply; });
        EXPECT_EQ(activeNetMode(client), c.want) << c.what;
        ASSERT_EQ(client.sent().size(), 1U);
        EXPECT_EQ(client.sent()[0].url, "http://127.0.0.1:12345/proxies/auto");
        EXPECT_EQ(http::findHeader(client.sent()[0].headers, "Authorization"), "Bearer sekrit");
        EXPECT_EQ(client.sent()[0].timeout, 600ms);
    }
    // The clash address, secret and renderedUDP are process-wide, so they are put back for later
    // tests.
    setClashAddr(kDefaultClashAddr);
    setClashSecret("");
    renderedUDP = false;
}
