/*
 * Serves the account page's profile, orders, refund and payment routes by turning each page
 * request into a call to the account service for the selected login entry. Each handler first
 * resolves the account through profileServer. Without one, the two read routes answer an empty
 * result, and the save and refund routes answer 401. Calls go to the account port of the account's
 * host, with username and uuid as u and k. handlePayOpen builds the payment address and opens it
 * in the browser.
 */
#include "profile.h"

#include <fmt/format.h>

#include "browser.h"
#include "buildinfo.h"
#include "common/text.h"
#include "serveraddr.h"
#include "service.h"
#include "store.h"

namespace vpn {
namespace {

constexpr const char* kNoReply = "连不上服务器";
constexpr const char* kNotSignedIn = "未登录";

// The host comes from accountFor, so a built-in address wins over the entry's own. The port is
// always kAccountPort, never the account's statusPort.
std::string accountURL(const service::Account& a, std::string_view path, const std::string& query) {
    return service::serviceURL(a.host, service::kAccountPort, path, query);
}

// The order is u, then k.
std::string keysQuery(const service::Account& a) { return service::orderedQuery({{"u", a.username}, {"k", a.uuid}}); }

// 200 goes to the page unchanged; another status becomes an error reply
// with the service's text; no reply at all is "连不上服务器".
void passThrough(http::Client& client, const http::Request& request, ui::Response& res) {
    // A transport failure becomes 502, and a 200 body goes on to the page unparsed.
    auto reply = client.send(request);
    if (!reply) {
        ui::writeError(res, 502, kNoReply);
    } else if (reply->status == 200) {
        ui::writePassThrough(res, 200, std::move(reply->body));
    } else {
        ui::writeError(res, reply->status, reply->body);
    }
}

// A JSON object whose every value is a text; none for anything else.
std::optional<json::Ordered> stringObject(std::string_view body) {
    // An empty object passes, but one non-string value rejects the whole body:
    // {"email":"a","age":3} gives none.
    auto doc = json::parse(body);
    if (!doc || !doc->is_object()) return std::nullopt;
    for (const auto& item : doc->items()) {
        if (!item.value().is_string()) return std::nullopt;
    }
    return std::move(*doc);
}

std::string member(const json::Ordered& obj, const char* key) {
    const auto it = obj.find(key);
    // A missing key gives "". get<std::string> is only reached for values stringObject has already
    // checked as strings.
    return it == obj.end() ? std::string() : it->get<std::string>();
}

// The selected login entry's account; none without one or without a host.
std::optional<service::Account> profileServer() {
    // accountFor's error text is dropped here; callers only see none.
    auto account = service::accountFor(builtinServer(), selectedLoginNode());
    if (!account) return std::nullopt;
    return *account;
}

}  // namespace

void handleProfile(const ui::Request&, ui::Response& res, http::Client& client) {
    const auto account = profileServer();
    if (!account) {
        // Being signed out is not an error when reading: the page gets {"loggedIn":false}.
        ui::writeJSONc(res, json::Sorted{{"loggedIn", false}});
        return;
    }
    passThrough(
        client,
        service::getRequest(accountURL(*account, "/profile/get", keysQuery(*account)), service::kProfileGetTimeout),
        res);
}

void handleProfileSave(const ui::Request& req, ui::Response& res, http::Client& client) {
    const auto account = profileServer();
    if (!account) {
        ui::writeError(res, 401, kNotSignedIn);
        return;
    }
    const auto body = stringObject(req.body);
    // Anything but an object whose values are all strings is answered 400.
    if (!body) {
        ui::writeError(res, 400, "bad request");
        return;
    }
    // The page's lower-case keys map to the service's capitalised ones. U and K come from the
    // account, not from the body, so the body cannot name another account. Unknown keys are
    // dropped and missing ones are sent as "".
    const json::Sorted out{
        {"Avatar", member(*body, "avatar")},     {"Email", member(*body, "email")}, {"K", account->uuid},
        {"Nickname", member(*body, "nickname")}, {"Phone", member(*body, "phone")}, {"U", account->username}};
    passThrough(client,
                service::postRequest(accountURL(*account, "/profile/save", ""), "application/json",
                                     json::encodeCompact(out), service::kProfileSaveTimeout),
                res);
}

void handleOrders(const ui::Request&, ui::Response& res, http::Client& client) {
    const auto account = profileServer();
    if (!account) {
        // A signed-out page sees an empty orders list.
        ui::writeJSONc(res, json::Sorted{{"orders", json::Sorted::array()}});
        return;
    }
    passThrough(client,
                service::getRequest(accountURL(*account, "/orders", keysQuery(*account)), service::kOrdersTimeout),
                res);
}

void handleRefund(const ui::Request& req, ui::Response& res, http::Client& client) {
    const auto account = profileServer();
    if (!account) {
        ui::writeError(res, 401, kNotSignedIn);
        return;
    }
    // order comes from the page's query. order, u and k are escaped and joined in that order.
    const std::string url = accountURL(
        *account, "/pay/refund",
        service::orderedQuery({{"order", req.queryValue("order")}, {"u", account->username}, {"k", account->uuid}}));
    // Mirrors the page's method: POST becomes a POST with an empty form body, and any other method
    // becomes a GET.
    const http::Request call = req.method == "POST" ? service::postRequest(url, "application/x-www-form-urlencoded", "",
                                                                           service::kRefundTimeout)
                                                    : service::getRequest(url, service::kRefundTimeout);
    auto reply = client.send(call);
    if (!reply) {
        ui::writeError(res, 502, kNoReply);
        return;
    }
    // Unlike passThrough, the service's status and body go to the page unchanged for every status,
    // errors included.
    ui::writePassThrough(res, reply->status, std::move(reply->body));
}

std::string paymentURL(std::string_view plan, std::string_view period, std::string_view account) {
    // Any period but exactly "y" becomes "m", so "Y" or "year" gives m. The period needs no
    // escaping because it is always one of those two constants.
    return fmt::format("https://{}/pay?plan={}&period={}&account={}", build::kWebHost,
                       text::queryEscape(plan.empty() ? "std" : plan), period == "y" ? "y" : "m",
                       text::queryEscape(account));
}

void handlePayOpen(const ui::Request& req, ui::Response& res) {
    const auto entry = selectedLoginNode();
    // Without a selected entry the account value is empty, so the address ends in "account=".
    const std::string url =
        paymentURL(req.queryValue("plan"), req.queryValue("period"), entry ? entry->Username : std::string());
    // The browser is opened before the reply is written; the reply also carries the URL.
    openBrowser(url);
    ui::writeJSONc(res, json::Sorted{{"ok", true}, {"url", url}});
}

}  // namespace vpn
