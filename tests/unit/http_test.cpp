#include "platform/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "buildinfo.h"
#include "fakes/service/fake_service.h"
#include "support/env.h"

using namespace vpn;
using namespace std::chrono_literals;
using test::FakeService;
using test::ScopedEnv;
using test::ScriptedReply;

namespace {

// A TCP socket bound to address; listening when asked. Closing it without
// listening leaves a port that refuses connections.
class Socket {
public:
    Socket(const std::string& address, bool listening) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        if (listening) {
            EXPECT_EQ(::listen(fd_, 4), 0);
        }
        socklen_t len = sizeof sa;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    ~Socket() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

int refusingPort(const std::string& address) { return Socket(address, false).port(); }

std::set<std::string> headerNames(const test::RecordedRequest& r) {
    std::set<std::string> names;
    for (const auto& [k, v] : r.headers) names.insert(k);
    return names;
}

http::Request get(const std::string& url) {
    http::Request r;
    r.url = url;
    r.timeout = 10s;
    return r;
}

// A started HTTPS stand-in whose authority the client trusts.
struct TrustedService {
    explicit TrustedService(const std::string& address) { service.start(address); }
    FakeService service;
    ScopedEnv trust{build::kExtraCAEnv, service.caPemPath()};
};

}  // namespace

TEST(HttpClient, ReturnsBodyStatusAndHeadersOfATrustedService) {
    TrustedService s("127.0.0.2");
    s.service.reply("GET", "/hello", ScriptedReply(200, "hi there").withHeader("X-Trace", "abc"));

    auto reply = http::systemClient().send(get(s.service.baseURL() + "/hello?a=1&b=x+y"));

    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "hi there");
    EXPECT_EQ(reply->header("x-trace"), "abc");
    const auto seen = s.service.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/hello");
    EXPECT_EQ(seen[0].query, "a=1&b=x+y");
}

TEST(HttpClient, SendsNoHeaderButTheCallersOwn) {
    TrustedService s("127.0.0.3");
    s.service.reply("POST", "/auth", ScriptedReply(200, "{}"));
    s.service.reply("GET", "/proxies/auto", ScriptedReply(200, "{}"));

    http::Request post = get(s.service.baseURL() + "/auth");
    post.method = "POST";
    post.headers = {{"Content-Type", "application/json"}};
    post.body = R"({"password":"p","username":"u"})";
    http::Request bearer = get(s.service.baseURL() + "/proxies/auto");
    bearer.headers = {{"Authorization", "Bearer s3cret"}};
    ASSERT_TRUE(http::systemClient().send(post));
    ASSERT_TRUE(http::systemClient().send(bearer));

    const auto seen = s.service.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(headerNames(seen[0]), (std::set<std::string>{"Host", "Content-Type", "Content-Length"}));
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].body, R"({"password":"p","username":"u"})");
    EXPECT_EQ(headerNames(seen[1]), (std::set<std::string>{"Host", "Authorization"}));
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer s3cret");
}

TEST(HttpClient, AnErrorStatusIsAReplyNotAFailure) {
    TrustedService s("127.0.0.4");
    s.service.reply("POST", "/auth", ScriptedReply(401, "no"));
    http::Request r = get(s.service.baseURL() + "/auth");
    r.method = "POST";

    auto reply = http::systemClient().send(r);

    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, 401);
    EXPECT_EQ(reply->body, "no");
}

TEST(HttpClient, RefusedConnectionIsATransportFailureWithoutTheQuery) {
    const int port = refusingPort("127.0.0.5");
    auto reply =
        http::systemClient().send(get("https://127.0.0.5:" + std::to_string(port) + "/client/status?k=key-77"));

    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().isTransport());
    EXPECT_NE(reply.error().text.find("/client/status"), std::string::npos) << reply.error().text;
    EXPECT_EQ(reply.error().text.find("key-77"), std::string::npos) << reply.error().text;
}

TEST(HttpClient, UntrustedCertificateFailsBeforeAnyRequest) {
    FakeService service;
    service.start("127.0.0.6");
    ScopedEnv noTrust(build::kExtraCAEnv, std::nullopt);
    service.reply("GET", "/x", ScriptedReply(200));

    auto reply = http::systemClient().send(get(service.baseURL() + "/x"));

    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().isTransport());
    EXPECT_NE(reply.error().text.find("certificate"), std::string::npos) << reply.error().text;
    EXPECT_TRUE(service.requests().empty());
}

TEST(HttpClient, UnreadableExtraAnchorsFailTheCall) {
    TrustedService s("127.0.0.7");
    s.service.reply("GET", "/x", ScriptedReply(200));
    const std::string missing = s.service.caPemPath() + ".missing";
    ScopedEnv badTrust(build::kExtraCAEnv, missing);

    auto reply = http::systemClient().send(get(s.service.baseURL() + "/x"));

    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().isTransport());
    EXPECT_NE(reply.error().text.find(missing), std::string::npos) << reply.error().text;
}

// Each limit ends a call that would otherwise wait for the stand-in's stop.
TEST(HttpClient, TimeLimitsEndAHangingExchange) {
    TrustedService s("127.0.0.8");
    s.service.reply("GET", "/stall", ScriptedReply(200, std::string(100, 'x')).stallAfter(10));
    s.service.reply("GET", "/slow", ScriptedReply(200).after(60s));
    Socket silent("127.0.0.8", true);  // completes TCP connects, never speaks TLS

    http::Request whole = get(s.service.baseURL() + "/stall");
    whole.timeout = 300ms;
    http::Request header = get(s.service.baseURL() + "/slow");
    header.replyHeaderTimeout = 300ms;
    http::Request handshake = get("https://127.0.0.8:" + std::to_string(silent.port()) + "/");
    handshake.tlsHandshakeTimeout = 300ms;
    const struct {
        const http::Request& request;
        std::string expected;
    } cases[] = {
        {whole, "timed out"},
        {header, "timeout awaiting response headers"},
        {handshake, "TLS handshake timeout"},
    };
    for (const auto& c : cases) {
        auto reply = http::systemClient().send(c.request);
        ASSERT_FALSE(reply) << c.expected;
        EXPECT_TRUE(reply.error().isTransport());
        EXPECT_NE(reply.error().text.find(c.expected), std::string::npos) << reply.error().text;
    }
}

TEST(HttpClient, RangeRequestsResumeOrReportTheEnd) {
    TrustedService s("127.0.0.9");
    std::string file;
    for (int i = 0; i < 100; ++i) file += static_cast<char>('A' + i % 26);
    s.service.reply("GET", "/files/a.bin", ScriptedReply(200, file).ranges(test::RangeMode::honour));
    s.service.reply("GET", "/files/b.bin", ScriptedReply(200, file));
    const struct {
        std::string path;
        std::int64_t from;
        int status;
        std::string body;
        std::optional<std::string> contentRange;
    } cases[] = {
        {"/files/a.bin", 40, 206, file.substr(40), "bytes 40-99/100"},
        {"/files/a.bin", 100, 416, "", "bytes */100"},
        {"/files/b.bin", 40, 200, file, std::nullopt},
    };
    for (const auto& c : cases) {
        http::Request r = get(s.service.baseURL() + c.path);
        r.rangeFrom = c.from;
        auto reply = http::systemClient().send(r);
        ASSERT_TRUE(reply) << reply.error().text;
        EXPECT_EQ(reply->status, c.status) << c.path << " from " << c.from;
        EXPECT_EQ(reply->body, c.body);
        EXPECT_EQ(reply->header("Content-Range"), c.contentRange);
    }
    for (const auto& seen : s.service.requests()) {
        EXPECT_TRUE(seen.header("Range") == "bytes=40-" || seen.header("Range") == "bytes=100-");
    }
}

TEST(HttpClient, SinkReceivesHeadThenStreamedBody) {
    TrustedService s("127.0.0.10");
    std::string big(1 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
    s.service.reply("GET", "/big", ScriptedReply(200, big));

    int headStatus = 0;
    std::optional<std::string> length;
    std::string received;
    int pieces = 0;
    http::Request r = get(s.service.baseURL() + "/big");
    r.sink.onHead = [&](int status, const http::Headers& h) {
        headStatus = status;
        length = http::findHeader(h, "content-length");
        return received.empty();
    };
    r.sink.onData = [&](std::string_view d) {
        received.append(d);
        ++pieces;
        return true;
    };
    auto reply = http::systemClient().send(r);

    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(headStatus, 200);
    EXPECT_EQ(length, "1048576");
    EXPECT_GT(pieces, 1);
    EXPECT_TRUE(received == big);
    EXPECT_TRUE(reply->body.empty());
}

TEST(HttpClient, SinkRefusingDataEndsTheCallWithAPlainError) {
    TrustedService s("127.0.0.11");
    s.service.reply("GET", "/f", ScriptedReply(200, std::string(1000, 'z')));
    http::Request r = get(s.service.baseURL() + "/f");
    r.sink.onData = [](std::string_view) { return false; };

    auto reply = http::systemClient().send(r);

    ASSERT_FALSE(reply);
    EXPECT_FALSE(reply.error().isTransport());
}

// A stalled download is ended by the cancellation flag from another thread,
// or by the caller's keep-going hook; the long whole-request limit is only a
// backstop that would show as a different error.
TEST(HttpClient, CancellationEndsAStalledDownload) {
    TrustedService s("127.0.0.12");
    s.service.reply("GET", "/update/files/setup.exe", ScriptedReply(200, std::string(100, 'x')).stallAfter(10));

    for (const bool useHook : {false, true}) {
        std::atomic<bool> cancel{false};
        std::atomic<std::size_t> got{0};
        http::Request r = get(s.service.baseURL() + "/update/files/setup.exe");
        r.timeout = 30s;
        r.sink.onData = [&](std::string_view d) {
            got += d.size();
            return true;
        };
        std::thread canceller;
        if (useHook) {
            r.keepGoing = [&] { return got.load() == 0; };
        } else {
            r.cancel = &cancel;
            canceller = std::thread([&] {
                while (got.load() == 0) std::this_thread::sleep_for(5ms);
                cancel = true;
            });
        }
        auto reply = http::systemClient().send(r);
        if (canceller.joinable()) canceller.join();

        ASSERT_FALSE(reply) << "hook " << useHook;
        EXPECT_TRUE(reply.error().isTransport());
        EXPECT_NE(reply.error().text.find("request cancelled"), std::string::npos) << reply.error().text;
        EXPECT_EQ(got.load(), 10u);
    }
}

TEST(HttpClient, IgnoresTheEnvironmentsProxyUnlessAsked) {
    TrustedService s("127.0.0.13");
    s.service.reply("GET", "/client/notices", ScriptedReply(200, "{}"));
    const std::string deadProxy = "http://127.0.0.1:" + std::to_string(refusingPort("127.0.0.1"));
    ScopedEnv p1("HTTPS_PROXY", deadProxy), p2("https_proxy", deadProxy), p3("ALL_PROXY", deadProxy),
        p4("all_proxy", deadProxy), p5("NO_PROXY", std::nullopt), p6("no_proxy", std::nullopt);
    http::Request r = get(s.service.baseURL() + "/client/notices");

    auto direct = http::systemClient().send(r);
    r.proxyFromEnvironment = true;
    auto proxied = http::systemClient().send(r);

    ASSERT_TRUE(direct) << direct.error().text;
    EXPECT_EQ(direct->status, 200);
    ASSERT_FALSE(proxied);
    EXPECT_TRUE(proxied.error().isTransport());
    ASSERT_EQ(s.service.requests().size(), 1u);
    EXPECT_EQ(s.service.requests()[0].path, "/client/notices");
}

TEST(HttpClient, PlainHttpControlRequest) {
    FakeService engine(FakeService::Scheme::http);
    engine.start("127.0.0.14");
    engine.reply("GET", "/proxies/auto", ScriptedReply(200, R"({"now":"hy2-a"})"));
    http::Request r = get(engine.baseURL() + "/proxies/auto");
    r.timeout = 600ms;
    r.headers = {{"Authorization", "Bearer abc"}};

    auto reply = http::systemClient().send(r);

    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->body, R"({"now":"hy2-a"})");
    ASSERT_EQ(engine.requests().size(), 1u);
    EXPECT_EQ(engine.requests()[0].header("Authorization"), "Bearer abc");
}

TEST(HttpClient, TlsDetailsDescribeAVerifiedPeer) {
    TrustedService s("127.0.0.15");
    http::TlsTarget t;
    t.host = "127.0.0.15";
    t.port = s.service.port();
    t.connectTimeout = 5s;
    t.tlsHandshakeTimeout = 5s;

    auto d = http::systemClient().tlsDetails(t);

    ASSERT_TRUE(d) << d.error().text;
    EXPECT_EQ(d->protocol, "TLSv1.3");
    EXPECT_EQ(d->protocolNumber, 0x0304);
    EXPECT_FALSE(d->cipher.empty());
    EXPECT_EQ(d->peerCommonName, "127.0.0.15");
    EXPECT_EQ(d->peerSubject, "CN=127.0.0.15");
    EXPECT_EQ(d->peerIssuer, "CN=vpnclient test authority");
    const auto now = std::chrono::system_clock::now();
    EXPECT_LT(d->notBefore, now);
    EXPECT_GT(d->notAfter, now);
    EXPECT_TRUE(s.service.requests().empty());
}

TEST(HttpClient, TlsDetailsRequireATrustedPeer) {
    FakeService service;
    service.start("127.0.0.16");
    ScopedEnv noTrust(build::kExtraCAEnv, std::nullopt);

    http::TlsTarget t;
    t.host = "127.0.0.16";
    t.port = service.port();
    auto d = http::systemClient().tlsDetails(t);

    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().isTransport());
    EXPECT_NE(d.error().text.find("TLS 127.0.0.16:"), std::string::npos) << d.error().text;
}
