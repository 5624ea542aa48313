#include "guiservices.h"

#include <stop_token>
#include <thread>

#include "common/task.h"
#include "connectops.h"
#include "notifier.h"
#include "pollers.h"
#include "publicip.h"
#include "singbox.h"
#include "startup.h"
#include "store.h"
#include "traffic.h"
#include "uilang.h"

namespace vpn {
namespace {

// The GUI's background tasks run until the process ends.
template <class Fn>
void runForever(Fn fn) {
    std::thread([fn = std::move(fn)] { fn(std::stop_token()); }).detach();
}

void startBackgroundTasks() {
    task::Timer& timer = task::realTimer();
    runForever([&timer](std::stop_token stop) { pollCurrentIP(stop, timer, liveTrafficRecord()); });
    runForever([&timer](std::stop_token stop) {
        trafficSampler(
            stop, timer, [] { return connectionManager().connected(); }, liveTrafficRecord(), lifeTotals());
    });
    runForever([&timer](std::stop_token stop) { lifeFlusher(stop, timer, lifeTotals()); });
    runForever([&timer](std::stop_token stop) { membershipPoller(stop, timer, connectionManager()); });
    runForever([&timer](std::stop_token stop) { noticesPoller(stop, timer, connectionManager(), trayNotifier()); });
}

}  // namespace

GuiServices guiServices() {
    GuiServices s;
    // The UI service (its listener, route table and server) is not part of
    // this tree yet: the start reports that it could not start it.
    s.openListener = []() -> Result<int> { return Error("the UI service is not part of this build"); };
    s.serveUI = [] {};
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
