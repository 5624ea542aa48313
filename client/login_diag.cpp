/*
 * Builds and uploads a one-time report when a login cannot reach the service. reportLoginDiag sets
 * a process-wide once-guard and runs collectLoginDiag and then uploadLoginDiag on a detached
 * thread. waitLoginDiag blocks on the same state until that thread marks it finished. The report
 * has a header with version, OS, time, stage and the raw error with its kind. Then come, in order:
 * proxy variables, addresses and DNS; TCP and TLS probes of the service ports; HTTP probes of the
 * oauth config; the system proxy and DNS cache; and the tail of client.log.
 */
#include "login_diag.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "buildinfo.h"
#include "common/text.h"
#include "paths.h"
#include "platform/fileio.h"
#include "platform/localtime.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/sysinfo.h"

namespace vpn {
namespace {

using namespace std::chrono_literals;

// Only the last 12288 bytes of client.log go into the report, cut by bytes.
constexpr std::size_t kLogTailBytes = 12288;
constexpr std::size_t kRunLineLimit = 40;
// Each value is passed through maskProxyPassword before it is written.
constexpr const char* kProxyVars[] = {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY",
                                      "http_proxy", "https_proxy", "no_proxy"};

std::string nowRFC3339() {
    const auto now = std::chrono::system_clock::now();
    return text::formatRFC3339(now, platform::utcOffsetSeconds(now));
}

// Names the kind of failure the way people reading reports search for it.
std::string errorTypeName(const Error& err) {
    const std::string& t = err.text;
    auto has = [&](const char* w) { return t.find(w) != std::string::npos; };
    // Only transport failures get a specific kind. The checks run in order, so a text naming both
    // DNS and a timeout counts as a DNS error.
    if (!err.isTransport()) return "error";
    if (has("resolve") || has("lookup") || has("DNS")) return "dns error";
    if (has("timed out") || has("timeout")) return "timeout error";
    if (has("SSL") || has("TLS") || has("tls") || has("certificate")) return "tls error";
    if (has("proxy") || has("Proxy")) return "proxy error";
    return "dial error";
}

// At most `runes` characters, counting a malformed byte as one character.
std::string firstChars(const std::string& s, std::size_t runes) {
    std::size_t i = 0;
    for (std::size_t n = 0; i < s.size() && n < runes; ++n) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: below 0x80 one byte, from 0xC0 two, from 0xE0 three,
        // from 0xF0 four. A stray continuation byte counts as one.
        std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // A sequence cut short by the end of the string, or one holding a byte that is not a
        // continuation, shrinks to one byte. This way the walk never reads past the end and always
        // moves forward.
        if (i + len > s.size()) len = 1;
        for (std::size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0U) != 0x80U) len = 1;
        }
        i += len;
    }
    return s.substr(0, i);
}

std::string localNetworkBlock(const std::string& host) {
    std::string out = "\n----- 本机网络 / local network -----\n";
    for (const char* name : kProxyVars) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') out += fmt::format("env {:<12} = {}\n", name, maskProxyPassword(v));
    }
    for (const auto& a : net::interfaceAddresses()) out += fmt::format("ifaddr {}\n", a);
    // Resolved here on its own, so a DNS failure appears as its own line even when the login error
    // names something else.
    auto addrs = net::resolveHost(host);
    if (!addrs) {
        out += fmt::format("DNS {} FAILED: {}\n", host, addrs.error().text);
    } else {
        for (const auto& a : *addrs) out += fmt::format("DNS {} -> {}\n", host, a);
    }
    return out;
}

// Reports whatever answers, so a middlebox that replaces the certificate
// shows up by name instead of as a verification failure.
Result<std::string> tlsProbe(const std::string& host, http::Client& client) {
    http::TlsTarget t;
    t.host = host;
    t.port = 8443;
    t.connectTimeout = 6s;
    t.tlsHandshakeTimeout = 6s;
    t.verifyPeer = false;
    t.ipv4Only = true;
    auto d = client.tlsDetails(t);
    if (!d) return d.error();
    return fmt::format("tls={} peerCN={}", d->protocol, d->peerCommonName);
}

std::string portProbesBlock(const std::string& host, http::Client& client) {
    std::string out = "\n----- 端口探测 / port probes -----\n";
    // Each call returns a fresh probe for one family and port, with host copied into the closure.
    auto tcp = [&](net::Family fam, int port) {
        return [=]() -> Result<std::string> {
            auto local = net::tcpConnectProbe(host, port, fam, 6s);
            if (!local) return local.error();
            return "connected " + *local;
        };
    };
    const std::string t8443 = host + ":8443";
    // IPv4 and IPv6 are probed separately, so a family that fails on its own shows up by itself.
    out += loginDiagProbe("tcp4 :8443", t8443, tcp(net::Family::v4, 8443));
    out += loginDiagProbe("tcp6 :8443", t8443, tcp(net::Family::v6, 8443));
    out += loginDiagProbe("tcp4 :443", host + ":443", tcp(net::Family::v4, 443));
    out += loginDiagProbe("tls :8443", t8443, [&]() -> Result<std::string> { return tlsProbe(host, client); });
    return out;
}

// The diagnostic's own calls go the way the login went (through the
// environment's proxy) with the same short limits.
http::Request diagRequest(const std::string& url) {
    http::Request req;
    req.url = url;
    req.proxyFromEnvironment = true;
    req.connectTimeout = 6s;
    req.tlsHandshakeTimeout = 6s;
    req.replyHeaderTimeout = 8s;
    req.timeout = 12s;
    return req;
}

Result<std::string> httpProbe(const std::string& url, http::Client& client) {
    http::Request req = diagRequest(url);
    req.verifyPeer = false;  // a diagnostic of what answers, not a call that trusts it
    std::string body;
    req.sink.onData = [&](std::string_view d) {
        // Each chunk is cut to the space left below 300 bytes, and the callback returns false once
        // 300 bytes are held.
        body.append(d.substr(0, 300 - std::min<std::size_t>(body.size(), 300)));
        return body.size() < 300;
    };
    int status = 0;
    req.sink.onHead = [&](int s, const http::Headers&) {
        status = s;
        return true;
    };
    auto reply = client.send(req);
    // If a status line arrived before the send failed, it is still reported. For example, a failed
    // reply after a 403 head prints "HTTP 403". Only a failure before any head is returned as an
    // error.
    if (!reply && status == 0) return reply.error();
    // firstChars keeps the body to 200 characters without splitting a multi-byte one. The ip is
    // the host taken from the URL, not a resolved address.
    return fmt::format("HTTP {} ip={} body={}", reply ? reply->status : status, remoteIP(url), firstChars(body, 200));
}

std::string endpointProbesBlock(const std::string& host, http::Client& client) {
    std::string out = "\n----- HTTP 端点探测 / endpoint probes -----\n";
    const std::string u443 = "https://" + host + "/oauth/config";
    const std::string u8443 = "https://" + host + ":8443/oauth/config";
    out += loginDiagProbe("GET 443 oauth", u443, [&] { return httpProbe(u443, client); });
    out += loginDiagProbe("GET 8443 oauth", u8443, [&] { return httpProbe(u8443, client); });
    return out;
}

std::string systemNetworkBlock(const std::string& host) {
    std::string out = "\n----- Windows 网络配置 -----\n";
    // When a program cannot run, loginDiagRun returns a single line with the error in parentheses,
    // and that line is written like any other.
    for (const auto& line : loginDiagRun("netsh", {"winhttp", "show", "proxy"})) out += fmt::format("netsh: {}\n", line);
    const std::string needle = text::asciiLower(host);
    for (const auto& line : loginDiagRun("ipconfig", {"/displaydns"})) {
        // Only DNS cache lines naming the host are kept, compared without case.
        if (text::asciiLower(line).find(needle) != std::string::npos) out += fmt::format("dnscache: {}\n", line);
    }
    return out;
}

std::string logTailBlock() {
    auto read = platform::readWholeFile(clientLogPath());
    // A missing or unreadable log leaves this block out entirely.
    if (!read) return {};
    std::string all = std::move(*read);
    if (all.size() > kLogTailBytes) all.erase(0, all.size() - kLogTailBytes);
    return fmt::format("\n----- client.log 末尾 / tail -----\n{}\n", text::trimSpace(all));
}

// The once-guard and the end of the one report.
struct ReportState {
    std::mutex mu;
    std::condition_variable done;
    bool started = false;
    bool finished = false;
};

ReportState& reportState() {
    static auto* state = new ReportState;  // outlives the detached report task
    return *state;
}

}  // namespace

std::string maskProxyPassword(const std::string& value) {
    const auto scheme = value.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const auto slash = value.find('/', start);
    // Only an '@' before the first '/' after the scheme counts, and the last such '@' ends the
    // credentials.
    const auto at = value.rfind('@', slash == std::string::npos ? std::string::npos : slash);
    if (at == std::string::npos || at < start) return value;
    const auto colon = value.find(':', start);
    if (colon == std::string::npos || colon > at) return value;
    return value.substr(0, colon + 1) + "***" + value.substr(at);
}

std::string remoteIP(const std::string& url) {
    if (url.empty()) return "?";
    const auto scheme = url.find("://");
    std::string rest = scheme == std::string::npos ? url : url.substr(scheme + 3);
    // Path, query and fragment are cut, then any credentials before the last '@'.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string::npos) rest.erase(0, at + 1);
    if (!rest.empty() && rest[0] == '[') {
        const auto close = rest.find(']');
        return close == std::string::npos ? rest : rest.substr(1, close - 1);
    }
    const auto colon = rest.rfind(':');
    return colon == std::string::npos ? rest : rest.substr(0, colon);
}

std::string loginDiagProbe(const std::string& name, const std::string& target,
                           const std::function<Result<std::string>()>& probe) {
    const auto start = std::chrono::steady_clock::now();
    auto r = probe();
    // Nanoseconds divided down to whole milliseconds, rounded toward zero.
    const auto ms = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                        .count() / 1000000;
    if (r) return fmt::format("{:<26} target={:<42} OK({}ms) {}\n", name, target, ms, *r);
    return fmt::format("{:<26} target={:<42} FAIL({}ms) {} | {}\n", name, target, ms, r.error().text, "");
}

std::vector<std::string> loginDiagRun(const std::string& program, const std::vector<std::string>& args) {
    platform::Command cmd;
    cmd.args = {program};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    auto run = platform::runCaptured(cmd, 4s);
    if (!run) return {"(" + run.error().text + ")"};
    // A failed run that printed nothing reports its exit status instead. Output from a failed run
    // is still listed.
    if (!run->status.success() && run->output.empty()) return {"(" + run->status.text() + ")"};
    std::vector<std::string> lines;
    std::size_t pos = 0;
    // Split on '\n' up to 40 lines. Output ending in a newline yields a final empty line, and any
    // '\r' stays on its line.
    while (lines.size() < kRunLineLimit) {
        const auto nl = run->output.find('\n', pos);
        lines.push_back(run->output.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return lines;
}

std::string collectLoginDiag(const std::string& host, const std::string& stage, const Error& err,
                             http::Client& client) {
    std::string out = "=== Velmora-VPN PC 登录失败诊断 / PC login failure diagnostic ===\n";
    out += fmt::format("version={} os={}/{} time={}\n", build::kVersion, platform::osName(), platform::archName(),
                       nowRFC3339());
    out += fmt::format("stage={} server={}\n", stage, host);
    out += fmt::format("RAW_ERROR={}\nRAW_ERROR_TYPE={}\n", err.text, errorTypeName(err));
    out += localNetworkBlock(host);
    out += portProbesBlock(host, client);
    out += endpointProbesBlock(host, client);
    out += systemNetworkBlock(host);
    out += logTailBlock();
    return out;
}

int uploadLoginDiag(const std::string& host, const std::string& report, http::Client& client) {
    // Tried in this order: the web host, then the service host on 443, then the service host on
    // 8443.
    const std::string urls[] = {
        fmt::format("https://{}/diag/upload?tag=pc-login-fail", build::kWebHost),
        fmt::format("https://{}/diag/upload?tag=pc-login-fail", host),
        fmt::format("https://{}:8443/diag/upload?tag=pc-login-fail", host),
    };
    for (int i = 0; i < 3; ++i) {
        http::Request req = diagRequest(urls[i]);
        req.method = "POST";
        req.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
        req.body = report;
        auto reply = client.send(req);
        // A transport error or any non-200 answer moves on to the next address.
        if (reply && reply->status == 200) return i;
    }
    return -1;
}

bool reportLoginDiag(const std::string& host, const std::string& stage, const Error& err) {
    ReportState& state = reportState();
    {
        std::lock_guard g(state.mu);
        // started is set under the lock before the thread exists, so two failures racing to be
        // first still start only one report.
        if (state.started) return false;
        state.started = true;
    }
    // host, stage and err are copied into the thread, so it does not depend on the caller's
    // objects.
    std::thread([host, stage, err, &state] {
        try {
            const std::string report = collectLoginDiag(host, stage, err);
            uploadLoginDiag(host, report, http::systemClient());
        } catch (...) {
            // A fault while probing must not take the client down with it.
        }
        // Reached after success, a failed upload or a caught exception, so a waiter is always
        // released.
        std::lock_guard g(state.mu);
        state.finished = true;
        state.done.notify_all();
    }).detach();
    return true;
}

void waitLoginDiag(std::chrono::milliseconds limit) {
    ReportState& state = reportState();
    std::unique_lock lk(state.mu);
    // The predicate returns at once when no report was started. It also covers a notify that came
    // before the wait, and spurious wakeups.
    state.done.wait_for(lk, limit, [&] { return !state.started || state.finished; });
}

}  // namespace vpn
