/*
 * Handlers for the connection routes: each checks its preconditions, changes the stored selection
 * or the tunnel through the context's session, and answers either a plain-text error or compact
 * JSON. handleConnect keeps a fixed order: the login entry check, the status fetch into the
 * manager's cache, the block message check, the UDP probe invalidation and only then beginConnect.
 * handleSelect and handleRemove change the store and then act on the manager as its state
 * requires. handleImport parses one node link, from the body or the clipboard, and saves it as a
 * profile.
 */
#include "uiconnect.h"

#include "accountcalls.h"
#include "common/text.h"
#include "desktop.h"
#include "link.h"
#include "preflight.h"
#include "service.h"
#include "store.h"

namespace vpn::ui {
namespace {

// Shared reply body for routes that only confirm success; as json::Sorted it encodes with keys in
// byte order.
const json::Sorted kOK{{"ok", true}};

}  // namespace

void handleConnect(const UiContext& ctx, const Request&, Response& res) {
    // Refused with 401 before any service call when no login entry is selected.
    if (!selectedLoginNode()) return writeError(res, 401, kSignInFirst);
    // The cache takes the status before anything else, so the next state
    // already shows why a refused connect was refused.
    if (auto st = fetchClientStatus(service::kStatusBeforeConnectTimeout, *ctx.client)) {
        ctx.session.mgr.cacheStatus(*st);
        // A non-empty block message means the account may not connect now, so 403 carries that
        // text. When fetchClientStatus returns nothing the whole check is skipped and the connect
        // goes ahead.
        if (const std::string block = st->connectBlockMessage(); !block.empty()) return writeError(res, 403, block);
    }
    // Reached only past both refusals, so a refused connect leaves the probe as it was.
    invalidateUDPProbe();
    // A failed start answers 400 with beginConnect's own error text.
    if (auto st = beginConnect(ctx.session); !st) return writeError(res, 400, st.error().text);
    writeJSONc(res, kOK);
}

void handleDisconnect(const UiContext& ctx, const Request&, Response& res) {
    beginDisconnect(ctx.session);
    writeJSONc(res, kOK);
}

void handleSelect(const UiContext& ctx, const Request& req, Response& res) {
    // An unknown id answers 400 and leaves the manager untouched; otherwise the choice is stored
    // before any restart below.
    if (!selectServer(reqID(req))) return writeError(res, 400, "节点不存在");
    manager& mgr = ctx.session.mgr;
    // Only a connected or reconnecting manager restarts, and the traffic record is told of the
    // restart at the context's current time; an idle manager just keeps the new choice for its
    // next connect.
    if (mgr.connected() || mgr.reconnecting()) {
        mgr.reconnectNow();
        ctx.session.traffic.engineRestarted(ctx.now());
    }
    writeJSONc(res, kOK);
}

void handleRemove(const UiContext& ctx, const Request& req, Response& res) {
    const std::string id = reqID(req);
    // The id is compared with the stored selection before the removal changes the store; only a
    // connected manager is stopped here, a reconnecting one is not.
    if (id == loadStore().Selected && ctx.session.mgr.connected()) ctx.session.mgr.disconnect();
    if (auto st = removeServer(id); !st) return writeError(res, 400, st.error().text);
    writeJSONc(res, kOK);
}

void handleImport(const Request& req, Response& res) {
    // Only a POST body counts; any other method, or a body that is blank after trimming, falls
    // through to the clipboard.
    std::string link = req.method == "POST" ? text::trimSpace(req.body) : std::string();
    if (link.empty()) {
        // An unreadable clipboard leaves the link empty, and parseLink then supplies the 400
        // error.
        auto clip = desktopShell().readClipboardText();
        if (clip) link = std::move(*clip);
    }
    auto profile = parseLink(link);
    if (!profile) return writeError(res, 400, profile.error().text);
    // A link that parses but cannot be saved answers 500, keeping it apart from the 400 for a bad
    // link.
    if (auto st = saveProfile(*profile); !st) return writeError(res, 500, st.error().text);
    writeJSONc(res, json::Sorted{{"node", profile->Name}, {"ok", true}, {"server", profile->Server}});
}

}  // namespace vpn::ui
