#include "uimux.h"

#include "accountcalls.h"
#include "profile.h"
#include "service.h"
#include "uiaccount.h"
#include "uiconnect.h"
#include "uilinks.h"
#include "uisettings.h"
#include "uistate.h"
#include "updateapply.h"
#include "updatecheck.h"

namespace vpn::ui {
namespace {

using Ctx = std::shared_ptr<const UiContext>;
using CtxHandler = void (*)(const UiContext&, const Request&, Response&);

// Routes that only read, and routes that act: change settings or the
// connection, call the service on the user's behalf, open a page.
Route reads(std::string path, Handler h) { return Route{std::move(path), std::move(h), false}; }
Route acts(std::string path, Handler h) { return Route{std::move(path), std::move(h), true}; }

Handler with(const Ctx& ctx, CtxHandler h) {
    return [ctx, h](const Request& req, Response& res) { h(*ctx, req, res); };
}

// Handlers that call the service through the context's client.
template <void (*H)(const Request&, Response&, http::Client&)>
Handler withClient(const Ctx& ctx) {
    return [ctx](const Request& req, Response& res) { H(req, res, *ctx->client); };
}

}  // namespace

RouteTable buildMux() { return buildMux(processContext()); }

RouteTable buildMux(std::shared_ptr<const UiContext> ctx) {
    return {
        reads("/", handleRoot),
        reads("/api/state", with(ctx, handleState)),
        acts("/api/connect", with(ctx, handleConnect)),
        acts("/api/disconnect", with(ctx, handleDisconnect)),
        acts("/api/import", handleImport),
        acts("/api/login", withClient<handleLogin>(ctx)),
        acts("/api/oauth/login", handleOAuthLogin),
        reads("/api/oauth/authurl", handleOAuthAuthURL),
        reads("/api/plan", with(ctx, handlePlan)),
        acts("/api/pay/open", handlePayOpen),
        acts("/api/diag/send", handleDiagSend),
        acts("/api/notice/ack", with(ctx, handleNoticeAck)),
        acts("/api/theme", handleTheme),
        acts("/api/lang", handleLang),
        reads("/api/access",
              [ctx](const Request&, Response& res) {
                  handleAccess(res, [&] { return fetchClientAccess(service::kAccessTimeout, *ctx->client); });
              }),
        reads("/api/profile", withClient<handleProfile>(ctx)),
        acts("/api/profile/save", withClient<handleProfileSave>(ctx)),
        reads("/api/orders", withClient<handleOrders>(ctx)),
        acts("/api/refund", withClient<handleRefund>(ctx)),
        acts("/api/notices/delete", with(ctx, handleNoticeDelete)),
        reads("/api/devices", with(ctx, handleDevices)),
        acts("/api/device/remove", with(ctx, handleDeviceRemove)),
        acts("/api/logout", with(ctx, handleLogout)),
        acts("/api/highspeed", with(ctx, handleHighSpeed)),
        acts("/api/autoconnect", handleAutoConnect),
        acts("/api/startup", with(ctx, handleStartup)),
        acts("/api/win/drag", handleWinDrag),
        acts("/api/win/resize", handleWinResize),
        acts("/api/win/minimize", handleWinMinimize),
        acts("/api/win/maximize", handleWinMaximize),
        acts("/api/win/close", handleWinClose),
        acts("/api/widget", handleWidget),
        acts("/api/select", with(ctx, handleSelect)),
        acts("/api/remove", with(ctx, handleRemove)),
        reads("/api/update/check", [](const Request&, Response& r) { writeReply(r, handleUpdateCheck()); }),
        acts("/api/update/apply", [](const Request&, Response& r) { writeReply(r, handleUpdateApply()); }),
        reads("/api/update/progress", [](const Request&, Response& r) { writeReply(r, handleUpdateProgress()); }),
        acts("/api/update/manualopen", handleManualOpen),
        acts("/api/openpage", handleOpenPage),
    };
}

}  // namespace vpn::ui
