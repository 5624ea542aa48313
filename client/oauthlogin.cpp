/*
 * Runs the browser sign-on. It fetches the flow's settings from the account service, makes a PKCE
 * pair and a random state, and opens a loopback listener on its own thread. It then sends the
 * browser to the authorize page and blocks until the listener's result slot is filled or the wait
 * runs out. A callback with the right state fills the slot once, with a code or an error. The code
 * is then exchanged with the service for an account and profile, which are saved, while a
 * mutex-guarded slot publishes the authorize address only during the wait.
 */
#include "oauthlogin.h"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "browser.h"
#include "common/json.h"
#include "common/text.h"
#include "login.h"
#include "platform/crypto.h"
#include "serveraddr.h"
#include "service.h"
#include "store.h"

namespace vpn {
namespace {

// Message for a config without a client id, without an authorize address, or whose authorize
// address fails isHttps.
constexpr const char* kBadConfig = "服务器返回的青隼登录配置无效";

// Guards authURLSlot, which setAuthURL and currentAuthURL may reach from different threads.
std::mutex authURLMu;
std::string authURLSlot;

// Empties the authorize-link slot however the flow ends.
struct AuthURLGuard {
    // Runs on every way out of the waiting scope in oauthLogin, an exception included, so
    // currentAuthURL never reports a sign-on that has ended.
    ~AuthURLGuard() { setAuthURL(""); }
};

// The scheme test ignores case, so an upper-case HTTPS prefix passes it, while an http prefix
// never does; isWebURL then judges the whole address.
bool isHttps(std::string_view url) { return text::startsWithFold(url, "https://") && isWebURL(url); }

// The one result the flow accepts; later ones are dropped without waiting.
class ResultSlot {
public:
    // The first offer wins and wakes every waiter. A later offer, such as a second browser request
    // carrying a code, is ignored and returns at once.
    void offer(Result<std::string> r) {
        std::lock_guard lk(mu_);
        if (value_) return;
        value_.emplace(std::move(r));
        cv_.notify_all();
    }
    // Waits at most limit and gives a copy of the stored result, or nullopt on timeout. A result
    // offered before the call returns without waiting because the predicate is checked first.
    std::optional<Result<std::string>> waitFor(std::chrono::milliseconds limit) {
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, limit, [this] { return value_.has_value(); });
        return value_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<Result<std::string>> value_;
};

// The loopback listener that takes the browser's redirect, served on a
// thread of its own and closed when the flow returns.
class CallbackListener {
public:
    static Result<std::unique_ptr<CallbackListener>> open(int port, std::string state) {
        auto server = httpd::listen("127.0.0.1", port);
        if (!server) return wrap("无法监听本机回调端口 8611(可能被占用)", server.error());
        return std::unique_ptr<CallbackListener>(new CallbackListener(std::move(*server), std::move(state)));
    }
    // Stops the server first so serve returns, then joins. This ends every call to handle before
    // slot_ and state_ are destroyed.
    ~CallbackListener() {
        server_->stop();
        if (thread_.joinable()) thread_.join();
    }
    CallbackListener(const CallbackListener&) = delete;
    CallbackListener& operator=(const CallbackListener&) = delete;

    ResultSlot& results() { return slot_; }

private:
    // The thread starts in the body, after server_, state_ and slot_ are built, so handle never
    // sees unset members. serve's result is discarded, and a failure there leaves the slot empty
    // until the wait times out.
    CallbackListener(std::unique_ptr<httpd::Server> server, std::string state)
        : server_(std::move(server)), state_(std::move(state)) {
        thread_ =
            std::thread([this] { (void)server_->serve([this](const auto& req, auto& res) { handle(req, res); }); });
    }

    // Every reply forbids caching. Only /callback reaches decideCallback, and a request with the
    // wrong state still gets a 200 page but offers nothing, so the flow keeps waiting.
    void handle(const httpd::Request& req, httpd::Response& res) {
        res.setHeader("Cache-Control", "no-store");
        if (req.path != "/callback") {
            res.status = 404;
            res.setHeader("Content-Type", "text/plain; charset=utf-8");
            res.body = "404 page not found\n";
            return;
        }
        CallbackDecision d = decideCallback(req, state_);
        res.status = 200;
        res.setHeader("Content-Type", "text/html; charset=utf-8");
        res.body = callbackPage(d.headline, d.line);
        if (d.result) slot_.offer(std::move(*d.result));
    }

    std::unique_ptr<httpd::Server> server_;
    std::string state_;
    ResultSlot slot_;
    std::thread thread_;
};

// Fills a missing redirect URI with kDefaultRedirectURI in place, so the same value goes into the
// authorize address and into the later exchange.
Status checkConfig(oauthConfig& cfg) {
    if (cfg.ClientID.empty() || cfg.AuthorizeURL.empty()) return Error(kBadConfig);
    // Only a web page over TLS is handed to the browser.
    if (!isHttps(cfg.AuthorizeURL)) return Error(kBadConfig);
    if (cfg.RedirectURI.empty()) cfg.RedirectURI = kDefaultRedirectURI;
    return {};
}

// What a successful exchange gives: the profile to save and the outcome returned to the caller.
struct Exchanged {
    Profile profile;
    OAuthOutcome outcome;
};

// Sends the code, PKCE verifier and redirect URI as compact JSON. A non-200 reply becomes an error
// whose text is the trimmed body. Reader errors are collected and only the first is reported,
// after every field is read. A missing or null profile is not a parse error but still fails the
// Server/UUID check. The node name is the profile's Name.
Result<Exchanged> exchangeCode(const std::string& host, const std::string& code, const std::string& verifier,
                               const std::string& redirectURI, http::Client& client) {
    const json::Sorted body{{"code", code}, {"code_verifier", verifier}, {"redirect_uri", redirectURI}};
    auto reply = client.send(service::postRequest(service::serviceURL(host, service::kAccountPort, "/oauth/exchange"),
                                                  "application/json", json::encodeCompact(body),
                                                  service::kOAuthExchangeTimeout));
    if (!reply) return wrap("换取登录凭证失败", reply.error());
    if (reply->status != 200) return Error(text::trimSpace(reply->body));

    auto doc = json::parse(reply->body);
    if (!doc) return wrap("解析服务器返回失败", doc.error());
    Exchanged out;
    json::Reader r(*doc, "exchangeReply");
    r.field("account", out.outcome.account);
    r.field("trialExpiry", out.outcome.trialExpiry);
    r.field("kestrelName", out.outcome.kestrelName);
    if (const auto* p = r.member("profile"); p != nullptr && !p->is_null()) {
        r.adopt(profileFromJson(*p, out.profile));
    }
    if (const auto& e = r.firstError()) return wrap("解析服务器返回失败", *e);
    if (out.profile.Server.empty() || out.profile.UUID.empty()) return Error("服务器返回的配置无效");
    out.outcome.node = out.profile.Name;
    return out;
}

}  // namespace

// Unpadded base64url: 32 bytes give 43 characters, 16 bytes give 22.
std::string b64url(std::string_view bytes) { return text::base64Encode(bytes, text::B64::urlRaw); }

Result<std::string> randB64(std::size_t n) {
    auto bytes = crypto::randomBytes(n);
    if (!bytes) return bytes.error();
    return b64url(*bytes);
}

std::string pkceChallenge(std::string_view verifier) { return b64url(crypto::sha256(verifier)); }

// The verifier is 32 random bytes as b64url, which is 43 characters. The challenge is b64url of
// its 32-byte SHA-256, also 43 characters.
Result<PkcePair> pkce() {
    auto verifier = randB64(32);
    if (!verifier) return verifier.error();
    PkcePair p;
    p.challenge = pkceChallenge(*verifier);
    p.verifier = std::move(*verifier);
    return p;
}

// The keys are already written in byte order. code_challenge_method is fixed to S256 to match
// pkceChallenge.
std::string authorizeURL(const oauthConfig& cfg, std::string_view challenge, std::string_view state) {
    return cfg.AuthorizeURL + "?" +
           text::formEncode({{"client_id", cfg.ClientID},
                             {"code_challenge", std::string(challenge)},
                             {"code_challenge_method", "S256"},
                             {"redirect_uri", cfg.RedirectURI},
                             {"response_type", "code"},
                             {"scope", cfg.Scope},
                             {"state", std::string(state)}});
}

void setAuthURL(std::string url) {
    std::lock_guard lk(authURLMu);
    authURLSlot = std::move(url);
}

std::string currentAuthURL() {
    std::lock_guard lk(authURLMu);
    return authURLSlot;
}

// headline and line are inserted as given, without HTML escaping; the caller here passes the fixed
// texts from decideCallback.
std::string callbackPage(std::string_view headline, std::string_view line) {
    return fmt::format(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>青隼ID登录</title></head>"
        "<body style=\"margin:0;height:100vh;display:flex;align-items:center;justify-content:center;"
        "background:#0A0E14;color:#E8EEF5;font-family:'Segoe UI','Microsoft YaHei',sans-serif\">"
        "<div style=\"text-align:center\">"
        "<div style=\"font-size:22px;font-weight:600;color:#38E1C6\">{}</div>"
        "<div style=\"font-size:13px;color:#8B98AA;margin-top:10px\">{}</div>"
        "</div></body></html>",
        headline, line);
}

// An empty expected state rejects every request, so a request without a state can never match.
// State is checked before error or code, so a request with a wrong state can neither refuse nor
// complete the sign-on. A refusal and a missing code both settle the flow with an error; only a
// non-empty code settles it with success.
CallbackDecision decideCallback(const httpd::Request& req, const std::string& expectedState) {
    if (req.queryValue("state") != expectedState || expectedState.empty()) {
        return {"校验失败", "state 不匹配，可能存在安全风险，请重试。", std::nullopt};
    }
    if (const std::string refusal = req.queryValue("error"); !refusal.empty()) {
        return {"授权被拒绝", "你可以关闭此页，回到 Velmora-VPN 客户端重试。",
                Result<std::string>(Error("青隼授权被拒绝: " + refusal))};
    }
    const std::string code = req.queryValue("code");
    if (code.empty()) return {"未收到授权码", "请回到客户端重试。", Result<std::string>(Error("未收到授权码"))};
    return {"授权成功 ✓", "已完成青隼ID登录，请回到 Velmora-VPN 客户端。此页可关闭。", Result<std::string>(code)};
}

// A failure to reach the service goes through friendlyDialErr, and any status but 200 is reported
// with its number. Field values are not checked here; checkConfig does that later.
Result<oauthConfig> fetchOAuthConfig(const std::string& host, http::Client& client) {
    auto reply = client.send(service::getRequest(service::serviceURL(host, service::kAccountPort, "/oauth/config"),
                                                 service::kOAuthConfigTimeout));
    if (!reply) return friendlyDialErr(host, reply.error());
    if (reply->status != 200) return Error(fmt::format("服务器未启用青隼登录 (HTTP {})", reply->status));
    auto doc = json::parse(reply->body);
    if (!doc) return wrap("解析登录配置失败", doc.error());
    oauthConfig cfg;
    json::Reader r(*doc, "oauthConfig");
    r.field("client_id", cfg.ClientID);
    r.field("authorize_url", cfg.AuthorizeURL);
    r.field("redirect_uri", cfg.RedirectURI);
    r.field("scope", cfg.Scope);
    r.field("trial_days", cfg.TrialDays);
    if (const auto& e = r.firstError()) return wrap("解析登录配置失败", *e);
    return cfg;
}

Result<OAuthOutcome> oauthLogin() { return oauthLogin(OAuthDeps{}); }

Result<OAuthOutcome> oauthLogin(const OAuthDeps& deps) {
    // The account service is the client's built-in server; an empty address fails before any
    // network use.
    const std::string host = builtinServer();
    if (host.empty()) return Error("客户端内置服务器地址无效，请重新安装");

    auto cfg = fetchOAuthConfig(host, *deps.client);
    if (!cfg) return cfg.error();
    // checkConfig may fill in the redirect URI, which later steps read from *cfg.
    if (auto st = checkConfig(*cfg); !st) return st.error();

    auto pair = pkce();
    if (!pair) return pair.error();
    auto state = randB64(16);
    if (!state) return state.error();

    // The listener opens before the browser is sent anywhere, so the redirect cannot arrive before
    // something is listening.
    auto listener = CallbackListener::open(deps.callbackPort, *state);
    if (!listener) return listener.error();

    std::optional<Result<std::string>> code;
    {
        // The block bounds the guard, so the authorize address is cleared as soon as waiting ends,
        // whatever the outcome.
        AuthURLGuard clearOnExit;
        const std::string url = authorizeURL(*cfg, pair->challenge, *state);
        setAuthURL(url);
        // A test-supplied opener replaces the system browser.
        if (deps.openBrowser) {
            deps.openBrowser(url);
        } else {
            openBrowser(url);
        }
        // Blocks up to deps.wait; nullopt means no callback with the right state came in time.
        code = (*listener)->results().waitFor(deps.wait);
    }
    // Stops the listener and joins its thread before the exchange, freeing the port; code already
    // holds a copy, so a late request cannot change it.
    listener->reset();
    if (!code) return Error("授权超时，请重试");
    // The slot holds either the code or the error decided for the callback, such as a refusal.
    if (!*code) return code->error();

    auto done = exchangeCode(host, **code, pair->verifier, cfg->RedirectURI, *deps.client);
    if (!done) return done.error();
    // The outcome is returned only after the login, saved with an empty third argument, is stored
    // successfully.
    if (auto st = saveLogin(host, done->outcome.account, "", done->profile); !st) return st.error();
    return done->outcome;
}

}  // namespace vpn
