/*
 * HTTP handlers for the UI's account pages: sign-in with a password or OAuth, sign-out, the plan,
 * notices and devices. Each handler reads what it needs, calls the account service or the store,
 * sometimes refreshes the session manager's cached status or notices, and answers with JSON.
 * Failures either go through writeError with a status code or become an ok:false body that carries
 * the error text.
 */
#include "uiaccount.h"

#include "accountcalls.h"
#include "login.h"
#include "oauthlogin.h"
#include "serveraddr.h"
#include "service.h"
#include "singbox.h"
#include "store.h"

namespace vpn::ui {
namespace {

// The shared body of the handlers that only confirm success.
const json::Sorted kOK{{"ok", true}};

void writeFailure(Response& res, const Error& e) { writeJSONc(res, json::Sorted{{"error", e.text}, {"ok", false}}); }

}  // namespace

void handleLogin(const Request& req, Response& res, http::Client& client) {
    auto doc = json::parse(req.body);
    std::string username;
    std::string password;
    if (doc) {
        json::Reader r(*doc, "loginRequest");
        r.field("username", username);
        r.field("password", password);
        // A body that parses but is not an object, or whose fields have the wrong type, is treated
        // the same as JSON that does not parse.
        if (!doc->is_object() || r.firstError()) doc = Error("bad request");
    }
    if (!doc) return writeError(res, 400, "bad request");

    // The login always goes to the built-in server, never to an address taken from the request; an
    // empty result means the installed address is unusable.
    const std::string host = builtinServer();
    if (host.empty()) return writeError(res, 500, "客户端内置服务器地址无效，请重新安装");
    auto profile = loginFetch(host, username, password, client);
    if (!profile) return writeError(res, 400, profile.error().text);
    // The entry is saved only after a successful fetch; a save failure answers 500 because the
    // login itself succeeded.
    if (auto st = saveLogin(host, username, password, *profile); !st) return writeError(res, 500, st.error().text);
    writeJSONc(res, json::Sorted{{"node", profile->Name}, {"ok", true}});
}

void handleOAuthLogin(const Request&, Response& res) {
    auto outcome = oauthLogin();
    if (!outcome) return writeError(res, 400, outcome.error().text);
    writeJSONc(res, json::Sorted{{"account", outcome->account},
                                 {"kestrelName", outcome->kestrelName},
                                 {"node", outcome->node},
                                 {"ok", true},
                                 {"trialExpiry", outcome->trialExpiry}});
}

void handleOAuthAuthURL(const Request&, Response& res) { writeJSONc(res, json::Sorted{{"url", currentAuthURL()}}); }

void handleLogout(const UiContext& ctx, const Request&, Response& res) {
    const std::string selected = loadStore().Selected;
    if (selected.empty()) return writeError(res, 400, "当前没有登录账号");
    // The tunnel is dropped first; then whatever entry is selected is removed, whether it is
    // login-backed or not.
    ctx.session.mgr.disconnect();
    if (auto st = removeServer(selected); !st) return writeError(res, 500, st.error().text);
    writeJSONc(res, kOK);
}

void handlePlan(const UiContext& ctx, const Request&, Response& res) {
    const auto entry = selectedLoginNode();
    if (!entry) return writeJSONc(res, json::Sorted{{"loggedIn", false}});
    json::Sorted out{{"loggedIn", true}, {"account", entry->Username}};
    // If the status fetch fails, the answer is still loggedIn with the account, and the plan
    // fields are left out.
    if (auto st = fetchClientStatus(service::kStatusTimeout, *ctx.client)) {
        ctx.session.mgr.cacheStatus(*st);
        out["plan"] = st->Plan;
        out["expiry"] = st->Expiry;
        out["expired"] = st->Expired;
        out["hourlyMB"] = st->HourlyMB;
        out["hourUsedMB"] = st->HourUsedMB;
        out["overHourly"] = st->OverHourly;
        out["hourResetAt"] = st->HourResetAt;
        out["freeAll"] = st->FreeAll;
    }
    writeJSONc(res, out);
}

void handleNoticeDelete(const UiContext& ctx, const Request& req, Response& res) {
    // A failed deletion is reported, but a failed refresh afterwards is not, and the cache then
    // keeps the old notices.
    if (auto st = deleteClientNotice(req.queryValue("id"), *ctx.client); !st) return writeFailure(res, st.error());
    if (auto notices = fetchClientNotices(service::kNoticesTimeout, *ctx.client)) {
        ctx.session.mgr.cacheNotices(std::move(*notices));
    }
    writeJSONc(res, kOK);
}

void handleDevices(const UiContext& ctx, const Request&, Response& res) {
    auto devices = fetchClientDevices(*ctx.client);
    if (!devices) return writeFailure(res, devices.error());
    // The service's own object is returned with ok:true added to it, and its keys are sorted for
    // output.
    json::Ordered out = std::move(*devices);
    out["ok"] = true;
    writeJSONc(res, sortedObject(std::move(out)));
}

void handleDeviceRemove(const UiContext& ctx, const Request& req, Response& res) {
    if (auto st = removeClientDevice(req.queryValue("id"), *ctx.client); !st) return writeFailure(res, st.error());
    // The next state then shows the shorter list and a lifted limit.
    if (auto st = fetchClientStatus(service::kStatusTimeout, *ctx.client)) ctx.session.mgr.cacheStatus(*st);
    writeJSONc(res, kOK);
}

void handleNoticeAck(const UiContext& ctx, const Request&, Response& res) {
    // Only the notice cached in the session manager is cleared; nothing is sent to the service.
    ctx.session.mgr.clearDisconnectNotice();
    writeJSONc(res, kOK);
}

}  // namespace vpn::ui
