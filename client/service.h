// Rules every call to the operator's account service follows: which host and
// port it goes to, the account keys in its query, its time-out, and how a
// reply other than 200 becomes an error.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "platform/http.h"
#include "store.h"

namespace vpn::service {

// Login, sign-on, profile, orders, refunds and diagnostics always use this port.
inline constexpr int kAccountPort = 8443;
// The status port when the profile names none.
inline constexpr int kDefaultStatusPort = 8443;
// The platform name the service knows this client by.
inline constexpr std::string_view kPlatformName = "windows";

// Whole-request limits, per call.
inline constexpr http::Duration kAuthTimeout{10'000};
inline constexpr http::Duration kOAuthConfigTimeout{10'000};
inline constexpr http::Duration kProfileGetTimeout{10'000};
inline constexpr http::Duration kOrdersTimeout{10'000};
inline constexpr http::Duration kRefundTimeout{10'000};
inline constexpr http::Duration kOAuthExchangeTimeout{90'000};
inline constexpr http::Duration kProfileSaveTimeout{90'000};
inline constexpr http::Duration kUpdateTextTimeout{90'000};
inline constexpr http::Duration kAccessTimeout{6'000};
inline constexpr http::Duration kNoticeDeleteTimeout{6'000};
inline constexpr http::Duration kDevicesTimeout{6'000};
inline constexpr http::Duration kNoticesTimeout{5'000};
inline constexpr http::Duration kStatusTimeout{4'000};
inline constexpr http::Duration kStatusBeforeConnectTimeout{2'500};

// Where account calls go and the keys they carry.
struct Account {
    std::string host;
    int statusPort = kDefaultStatusPort;
    std::string username;  // u
    std::string uuid;      // k
};

// The account of the selected login entry. The built-in service address,
// when there is one, wins over the entry's own server address. Fails with
// "未登录" without a selected login entry and "无服务器地址" without a host.
Result<Account> accountFor(std::string_view builtinServer, const std::optional<SavedServer>& selectedLogin);

// The profile's update port, or the default when it is 0.
int statusPort(std::int64_t updatePort);

// Keys and values query-escaped and joined in the order given.
std::string orderedQuery(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);
// "u=…&k=…"
std::string accountQuery(const Account& a);
// "u=…&k=…&d=…&p=windows&v=…&l=en" (or "l=zh")
std::string statusQuery(const Account& a, std::string_view deviceID, std::string_view version, bool english);

// "https://host:port/path?query"; an IPv6 literal is bracketed; no "?" when
// the query is empty.
std::string serviceURL(std::string_view host, int port, std::string_view path, std::string_view query = {});

// "HTTP %d"
Error statusError(int status);

// Requests as service calls make them: a whole-request limit, no proxy and
// no header but the content type.
http::Request getRequest(std::string url, http::Duration timeout);
http::Request postRequest(std::string url, std::string contentType, std::string body, http::Duration timeout);

// The body of a 200 reply; another status is statusError, and a transport
// failure is passed back unchanged.
Result<std::string> fetchOK(http::Client& client, const http::Request& request);

}  // namespace vpn::service
