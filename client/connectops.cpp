/*
 * Ties the manager's connect and disconnect to the live traffic record, the lifetime totals and a
 * background public-address lookup, so the window, the tray and the start of the client all take
 * the same steps. A failed connect returns before any record changes, while a disconnect runs
 * every step regardless.
 */
#include "connectops.h"

#include <chrono>
#include <thread>

#include "accountcalls.h"
#include "publicip.h"
#include "service.h"
#include "store.h"

namespace vpn {

Session processSession() {
    return Session{connectionManager(), liveTrafficRecord(), lifeTotals(),
                   [] { std::thread([] { refreshIP(liveTrafficRecord()); }).detach(); }};
}

Status beginConnect(const Session& s) {
    if (auto st = s.mgr.connect(); !st) return st;
    s.traffic.connectionStarted(std::chrono::system_clock::now());
    s.refreshAddress();
    return {};
}

void beginDisconnect(const Session& s) {
    s.mgr.disconnect();
    s.traffic.connectionEnded();
    s.life.resetSession();
    s.life.flush();
    s.refreshAddress();
}

void silentAutoConnect(const Session& s, http::Client& client) {
    if (!selectedLoginNode()) return;
    auto st = fetchClientStatus(service::kStatusTimeout, client);
    // A failed status fetch leaves st empty, so the connect still goes ahead; only a fetched
    // status that carries a block message stops it.
    if (st && !st->blockMessage().empty()) return;
    (void)beginConnect(s);
}

void toggleConnectFromTray(const Session& s) {
    if (s.mgr.connected() || s.mgr.reconnecting()) {
        beginDisconnect(s);
        return;
    }
    if (selectedLoginNode()) (void)beginConnect(s);
}

}  // namespace vpn
