/*
 * Fills in GuiServices for the desktop start. Most entries are thin lambdas over the client's
 * process-wide objects. The two listener entries share one static server slot, so the port can be
 * read before serving begins. Background pollers run on detached threads with a stop token that
 * can never be requested, so they end only when the process does.
 */
#include "guiservices.h"

#include <stop_token>
#include <thread>

#include "common/task.h"
#include "connectops.h"
#include "diagreport.h"
#include "notifier.h"
#include "platform/httpserver.h"
#include "pollers.h"
#include "publicip.h"
#include "singbox.h"
#include "startup.h"
#include "store.h"
#include "traffic.h"
#include "uilang.h"
#include "uimux.h"
#include "uiservice.h"

namespace vpn {
namespace {

// The GUI's background tasks run until the process ends.
template <class Fn>
void runForever(Fn fn) {
    // A default-constructed stop_token has no stop state, so stop_requested() stays false for the
    // whole life of each task.
    std::thread([fn = std::move(fn)] { fn(std::stop_token()); }).detach();
}

void startBackgroundTasks() {
    // Every task holds a reference to the one shared real timer rather than a copy of it.
    task::Timer& timer = task::realTimer();
    runForever([&timer](std::stop_token stop) { pollCurrentIP(stop, timer, liveTrafficRecord()); });
    runForever([&timer](std::stop_token stop) {
        trafficSampler(
            stop, timer, [] { return connectionManager().connected(); }, liveTrafficRecord(), lifeTotals());
    });
    runForever([&timer](std::stop_token stop) { lifeFlusher(stop, timer, lifeTotals()); });
    runForever([&timer](std::stop_token stop) { membershipPoller(stop, timer, connectionManager()); });
    startDiagAutoUpload();
    runForever([&timer](std::stop_token stop) { noticesPoller(stop, timer, connectionManager(), trayNotifier()); });
}

// The window's listener: opened first so the page's address is known, then
// served for the life of the process.
std::unique_ptr<httpd::Server>& uiListener() {
    static std::unique_ptr<httpd::Server> server;
    return server;
}

Result<int> openUIListener() {
    // Port 0 lets the system pick a free loopback port; that port is read back and becomes part of
    // the page's address.
    auto server = httpd::listen("127.0.0.1", 0);
    if (!server) return server.error();
    // Keeping the server in the static slot is what lets serveUIInBackground find it later. If
    // openListener has not succeeded first, serveUI does nothing.
    uiListener() = std::move(*server);
    return uiListener()->port();
}

void serveUIInBackground() {
    httpd::Server* server = uiListener().get();
    if (server == nullptr) return;
    // The result of serveRoutes is dropped. The pointer stays usable because nothing shown ever
    // resets the slot.
    std::thread([server] { (void)ui::serveRoutes(*server, ui::buildMux()); }).detach();
}

}  // namespace

GuiServices guiServices() {
    GuiServices s;
    s.openListener = openUIListener;
    s.serveUI = serveUIInBackground;
    s.pruneImportedNodes = [] { pruneImportedNodes(); };
    s.migrateLegacyStartupTask = [] { migrateLegacyStartupTask(); };
    s.startBackgroundTasks = startBackgroundTasks;
    s.loadSavedUILang = [] { loadSavedUILang(); };
    s.uiEnglish = [] { return uiEnglish.load(); };
    s.connected = [] { return connectionManager().connected(); };
    s.reconnecting = [] { return connectionManager().reconnecting(); };
    s.toggleConnectFromTray = [] { toggleConnectFromTray(); };
    s.silentAutoConnect = [] { silentAutoConnect(); };
    s.disconnect = [] { connectionManager().disconnect(); };
    return s;
}

}  // namespace vpn
