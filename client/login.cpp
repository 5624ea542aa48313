/*
 * Logs in with a password. loginFetch posts the account name and password as JSON to /auth on the
 * account port and turns a 200 reply into a profile; 401 and other statuses become their own
 * messages. A transport failure goes through friendlyDialErr, which starts the once-per-process
 * diagnostic and returns a two-language message carrying the error cut to 160 bytes. cmdLogin
 * saves the login only after a profile has come back.
 */
#include "login.h"

#include <fmt/format.h>

#include "common/json.h"
#include "common/text.h"
#include "login_diag.h"
#include "service.h"

namespace vpn {
namespace {

constexpr std::size_t kShortErrorBytes = 160;

// The first `limit` bytes, backed off to a character boundary so the cut
// never leaves half a character in a message.
std::string cutBytes(const std::string& s, std::size_t limit) {
    if (s.size() <= limit) return s;
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0U) == 0x80U) --n;
    return s.substr(0, n) + "…";
}

}  // namespace

Error friendlyDialErr(const std::string& host, const Error& err) {
    // Called on every transport failure, but only the first call in the process starts a report.
    reportLoginDiag(host, "friendlyDialErr", err);
    const std::string shortText = cutBytes(text::trimSpace(err.text), kShortErrorBytes);
    return Error(fmt::format(
        "连不上服务器 {0} 的登录端口 8443（{1}）。已自动回传诊断日志。常见原因：本机代理/DNS、运营商拦截 "
        "8443、或防火墙未放行。 "
        "Cannot reach {0}:8443 ({1}). Diagnostics uploaded automatically. Check local proxy/DNS, ISP blocking of port "
        "8443, or firewall rules.",
        host, shortText));
}

Result<Profile> loginFetch(const std::string& rawHost, const std::string& username, const std::string& password,
                           http::Client& client) {
    const std::string host = text::trimSpace(rawHost);
    if (host.empty()) return Error("请填写服务器地址");

    auto reply = client.send(service::postRequest(
        service::serviceURL(host, service::kAccountPort, "/auth"), "application/json",
        json::encodeCompact(json::Sorted{{"password", password}, {"username", username}}), service::kAuthTimeout));
    if (!reply) return friendlyDialErr(host, reply.error());
    if (reply->status == 401) return Error("账号或密码错误");
    if (reply->status != 200) return Error("登录失败: " + text::trimSpace(reply->body));

    auto doc = json::parse(reply->body);
    if (!doc) return wrap("服务器返回解析失败", doc.error());
    Profile p;
    if (auto err = profileFromJson(*doc, p)) return wrap("服务器返回解析失败", *err);
    // Unlike a link, a login reply needs only server and uuid, and no defaults are filled here.
    if (p.Server.empty() || p.UUID.empty()) return Error("服务器返回无效配置");
    return p;
}

Status cmdLogin(const Args& args) {
    if (args.size() < 4) return Error("用法: vpnclient login <服务器地址> <账号> <密码>");
    auto profile = loginFetch(args[1], args[2], args[3]);
    if (!profile) {
        // The message says the diagnostics were sent: let them finish
        // before the process ends.
        waitLoginDiag(std::chrono::seconds(90));
        return profile.error();
    }
    // The host saved is the raw argument, not the trimmed one used for the request.
    if (auto st = saveLogin(args[1], args[2], args[3], *profile); !st) return st;
    fmt::print("登录成功: 账号 {} @ {}(节点 {})\n", args[2], profile->Server, profile->Name);
    return {};
}

}  // namespace vpn
