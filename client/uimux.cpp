#include "uimux.h"

#include "profile.h"
#include "uiaccount.h"
#include "uiconnect.h"
#include "uilinks.h"
#include "uisettings.h"
#include "updateapply.h"
#include "updatecheck.h"

namespace vpn::ui {
namespace {

// Routes that only read, and routes that act (change settings or the
// connection, call the service on the user's behalf, open a page).
Route reads(std::string path, Handler h) { return Route{std::move(path), std::move(h), false}; }
Route acts(std::string path, Handler h) { return Route{std::move(path), std::move(h), true}; }

template <class F>
Handler noClient(F f) {
    return [f](const Request& req, Response& res) { f(req, res); };
}

}  // namespace

RouteTable buildMux() {
    return {
        reads("/", handleRoot),
        acts("/api/import", handleImport),
        acts("/api/login", noClient([](const Request& q, Response& r) { handleLogin(q, r); })),
        acts("/api/oauth/login", handleOAuthLogin),
        reads("/api/oauth/authurl", handleOAuthAuthURL),
        acts("/api/pay/open", handlePayOpen),
        acts("/api/diag/send", handleDiagSend),
        acts("/api/theme", handleTheme),
        reads("/api/profile", noClient([](const Request& q, Response& r) { handleProfile(q, r); })),
        acts("/api/profile/save", noClient([](const Request& q, Response& r) { handleProfileSave(q, r); })),
        reads("/api/orders", noClient([](const Request& q, Response& r) { handleOrders(q, r); })),
        acts("/api/refund", noClient([](const Request& q, Response& r) { handleRefund(q, r); })),
        acts("/api/autoconnect", handleAutoConnect),
        acts("/api/win/drag", handleWinDrag),
        acts("/api/win/resize", handleWinResize),
        acts("/api/win/minimize", handleWinMinimize),
        acts("/api/win/maximize", handleWinMaximize),
        acts("/api/win/close", handleWinClose),
        acts("/api/widget", handleWidget),
        reads("/api/update/check", [](const Request&, Response& r) { writeReply(r, handleUpdateCheck()); }),
        acts("/api/update/apply", [](const Request&, Response& r) { writeReply(r, handleUpdateApply()); }),
        reads("/api/update/progress", [](const Request&, Response& r) { writeReply(r, handleUpdateProgress()); }),
        acts("/api/update/manualopen", handleManualOpen),
        acts("/api/openpage", handleOpenPage),
    };
}

}  // namespace vpn::ui
