// Sign-on through the operator's identity service: an authorization-code
// flow with PKCE (S256) whose browser redirect lands on a loopback listener,
// then an exchange of the code for the account's node profile.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/http.h"
#include "platform/httpserver.h"

namespace vpn {

// The flow's settings, from the service's /oauth/config.
struct oauthConfig {
    std::string ClientID;
    std::string AuthorizeURL;
    std::string RedirectURI;
    std::string Scope;
    std::int64_t TrialDays = 0;
};

inline constexpr const char* kDefaultRedirectURI = "http://127.0.0.1:8611/callback";
inline constexpr int kCallbackPort = 8611;
inline constexpr std::chrono::seconds kCallbackWait{180};

struct OAuthOutcome {
    std::string node;
    std::string account;
    std::string trialExpiry;
    std::string kestrelName;
};

// What the flow uses; tests replace the browser, the listening port and the wait.
struct OAuthDeps {
    http::Client* client = &http::systemClient();
    std::function<void(const std::string&)> openBrowser;  // empty: the default browser
    int callbackPort = kCallbackPort;
    std::chrono::milliseconds wait = kCallbackWait;
};

// Runs the whole flow and blocks until it ends; the login is then saved.
Result<OAuthOutcome> oauthLogin();
Result<OAuthOutcome> oauthLogin(const OAuthDeps& deps);

Result<oauthConfig> fetchOAuthConfig(const std::string& host, http::Client& client = http::systemClient());

// Unpadded base64url.
std::string b64url(std::string_view bytes);
// n bytes of the system's secure random source as b64url.
Result<std::string> randB64(std::size_t n);

struct PkcePair {
    std::string verifier;
    std::string challenge;
};
Result<PkcePair> pkce();
// b64url of the SHA-256 of the verifier's characters.
std::string pkceChallenge(std::string_view verifier);

// The authorize page with the flow's query, keys in byte order.
std::string authorizeURL(const oauthConfig& cfg, std::string_view challenge, std::string_view state);

// The authorize address of the sign-on waiting now; "" when none waits.
void setAuthURL(std::string url);
std::string currentAuthURL();

// The small page the browser shows after the redirect.
std::string callbackPage(std::string_view headline, std::string_view line);

// What one request to the callback path means. A request without the
// expected state is answered with the mismatch page and decides nothing, so
// no other page can end (or refuse) the sign-on that waits.
struct CallbackDecision {
    std::string headline;
    std::string line;
    std::optional<Result<std::string>> result;  // the code, or why there is none
};
CallbackDecision decideCallback(const httpd::Request& req, const std::string& expectedState);

}  // namespace vpn
