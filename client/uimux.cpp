/*
 * Builds the route table that maps each exact path to a handler. The with and withClient adapters
 * turn handlers that need the context into plain Handler closures holding a shared pointer to it,
 * so the context lives as long as any copy of the table. Routes needing no context are listed as
 * bare functions, and the update routes wrap their UiReply with writeReply.
 */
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

Handler with(const Ctx& ctx, CtxHandler h) {
    // ctx is captured by value, so the closure shares ownership of the context and the handler
    // sees it for every request.
    return [ctx, h](const Request& req, Response& res) { h(*ctx, req, res); };
}

// Handlers that call the service through the context's client.
template <void (*H)(const Request&, Response&, http::Client&)>
Handler withClient(const Ctx& ctx) {
    // The handler is a template argument fixed at compile time; the client pointer is read from
    // the context at each call.
    return [ctx](const Request& req, Response& res) { H(req, res, *ctx->client); };
}

}  // namespace

// The process routes are the same table bound to processContext.
RouteTable buildMux() { return buildMux(processContext()); }

RouteTable buildMux(std::shared_ptr<const UiContext> ctx) {
    // dispatch scans this list in order and takes the first exact path; "/" also serves as the
    // fallback for unmatched paths.
    return {
        {"/", handleRoot},
        {"/api/state", with(ctx, handleState)},
        {"/api/connect", with(ctx, handleConnect)},
        {"/api/disconnect", with(ctx, handleDisconnect)},
        {"/api/import", handleImport},
        {"/api/login", withClient<handleLogin>(ctx)},
        {"/api/oauth/login", handleOAuthLogin},
        {"/api/oauth/authurl", handleOAuthAuthURL},
        {"/api/plan", with(ctx, handlePlan)},
        {"/api/pay/open", handlePayOpen},
        {"/api/diag/send", handleDiagSend},
        {"/api/notice/ack", with(ctx, handleNoticeAck)},
        {"/api/theme", handleTheme},
        {"/api/lang", handleLang},
        {"/api/access",
         [ctx](const Request&, Response& res) {
             // [&] captures ctx by reference from the enclosing closure, which handleAccess calls
             // synchronously, so the reference is still live.
             handleAccess(res, [&] { return fetchClientAccess(service::kAccessTimeout, *ctx->client); });
         }},
        {"/api/profile", withClient<handleProfile>(ctx)},
        {"/api/profile/save", withClient<handleProfileSave>(ctx)},
        {"/api/orders", withClient<handleOrders>(ctx)},
        {"/api/refund", withClient<handleRefund>(ctx)},
        {"/api/notices/delete", with(ctx, handleNoticeDelete)},
        {"/api/devices", with(ctx, handleDevices)},
        {"/api/device/remove", with(ctx, handleDeviceRemove)},
        {"/api/logout", with(ctx, handleLogout)},
        {"/api/highspeed", with(ctx, handleHighSpeed)},
        {"/api/autoconnect", handleAutoConnect},
        {"/api/startup", with(ctx, handleStartup)},
        {"/api/win/drag", handleWinDrag},
        {"/api/win/resize", handleWinResize},
        {"/api/win/minimize", handleWinMinimize},
        {"/api/win/maximize", handleWinMaximize},
        {"/api/win/close", handleWinClose},
        {"/api/widget", handleWidget},
        {"/api/select", with(ctx, handleSelect)},
        {"/api/remove", with(ctx, handleRemove)},
        {"/api/update/check", [](const Request&, Response& r) { writeReply(r, handleUpdateCheck()); }},
        {"/api/update/apply", [](const Request&, Response& r) { writeReply(r, handleUpdateApply()); }},
        {"/api/update/progress", [](const Request&, Response& r) { writeReply(r, handleUpdateProgress()); }},
        {"/api/update/manualopen", handleManualOpen},
        {"/api/openpage", handleOpenPage},
    };
}

}  // namespace vpn::ui
