/*
 * Sends the account calls and returns their results. Every call goes through accountGet. It looks
 * up the account for the built-in server and the selected login node, builds a URL on the
 * account's status port, and returns the body of a 200 reply. The status call uses its own query:
 * device ID, build version and interface language. The other calls use the account keys followed
 * by an extra query tail. Status and notice bodies go to their own decoders, while device replies
 * must parse as a JSON object.
 */
#include "accountcalls.h"

#include "buildinfo.h"
#include "common/text.h"
#include "serveraddr.h"
#include "service.h"
#include "store.h"
#include "uilang.h"

namespace vpn {
namespace {

using QueryFor = std::string (*)(const service::Account&, const std::string& tail);

std::string accountKeysAnd(const service::Account& a, const std::string& tail) {
    // `tail` is appended as it is, so callers pass it already escaped and beginning with "&", as
    // in "&id=" below.
    return service::accountQuery(a) + tail;
}

std::string statusKeys(const service::Account& a, const std::string&) {
    // The tail is ignored. The status query carries the device ID, the build version and uiEnglish
    // instead.
    return service::statusQuery(a, deviceID(), build::kVersion, uiEnglish);
}

// GET on the account's status port; the body of a 200 reply.
Result<std::string> accountGet(const std::string& path, QueryFor query, const std::string& tail, http::Duration timeout,
                               http::Client& client) {
    auto account = service::accountFor(builtinServer(), selectedLoginNode());
    // A failed account lookup is returned as it is, before any request is built or sent.
    if (!account) return account.error();
    const std::string url = service::serviceURL(account->host, account->statusPort, path, query(*account, tail));
    return service::fetchOK(client, service::getRequest(url, timeout));
}

Result<std::string> getWithAccountKeys(const std::string& path, const std::string& tail, http::Duration timeout,
                                       http::Client& client) {
    return accountGet(path, accountKeysAnd, tail, timeout, client);
}

}  // namespace

Result<clientStatus> fetchClientStatus(http::Duration timeout, http::Client& client) {
    // Runs before statusKeys reads uiEnglish, so the query reports the saved interface language.
    loadSavedUILangOnce();
    auto body = accountGet("/client/status", statusKeys, "", timeout, client);
    if (!body) return body.error();
    return decodeClientStatus(*body);
}

Result<std::string> fetchClientAccess(http::Duration timeout, http::Client& client) {
    return getWithAccountKeys("/client/access", "", timeout, client);
}

Result<std::vector<clientNotice>> fetchClientNotices(http::Duration timeout, http::Client& client) {
    auto body = getWithAccountKeys("/client/notices", "", timeout, client);
    if (!body) return body.error();
    return decodeNotices(*body);
}

Status deleteClientNotice(const std::string& id, http::Client& client) {
    // The id is query-escaped, so an id containing "&" or "=" stays a single parameter value.
    auto body = getWithAccountKeys("/client/notices/delete", "&id=" + text::queryEscape(id),
                                   service::kNoticeDeleteTimeout, client);
    if (!body) return body.error();
    return {};
}

Result<json::Ordered> deviceEndpoint(const std::string& path, const std::string& tail, http::Client& client) {
    auto body = getWithAccountKeys(path, tail, service::kDevicesTimeout, client);
    if (!body) return body.error();
    auto doc = json::parse(*body);
    if (!doc) return doc.error();
    // Valid JSON that is not an object, such as an array, is refused with text in the form
    // json::Reader uses, e.g. "json: cannot unmarshal array into value of type object".
    if (!doc->is_object()) {
        return Error("json: cannot unmarshal " + json::kindName(*doc) + " into value of type object");
    }
    return doc;
}

Result<json::Ordered> fetchClientDevices(http::Client& client) {
    // This device's own ID goes in d; removeClientDevice puts the target device's ID in the same
    // parameter.
    return deviceEndpoint("/client/devices", "&d=" + text::queryEscape(deviceID()), client);
}

Status removeClientDevice(const std::string& id, http::Client& client) {
    auto reply = deviceEndpoint("/client/device/remove", "&d=" + text::queryEscape(id), client);
    // The returned object is dropped, and only success or failure is reported.
    if (!reply) return reply.error();
    return {};
}

}  // namespace vpn
