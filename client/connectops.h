// Connecting and disconnecting as the window, the tray and the start of the
// client ask for it: the manager's request plus what the telemetry must
// restart with it.
#pragma once

#include <functional>

#include "common/result.h"
#include "platform/http.h"
#include "singbox.h"
#include "traffic.h"

namespace vpn {

// What a connect or disconnect touches besides the manager.
struct Session {
    manager& mgr;
    liveTraffic& traffic;
    lifeAcc& life;
    // Starts a public-address lookup in the background.
    std::function<void()> refreshAddress;
};

// The process's manager and records; lookups through the system's client.
Session processSession();

// connect; on success the duration starts and the next sample sets the
// speed baseline.
Status beginConnect(const Session& s = processSession());
// disconnect; the duration and speeds stop and the lifetime totals are
// written.
void beginDisconnect(const Session& s = processSession());
// At start, for a login entry: connects unless the account status says the
// account is banned or disabled (an unreachable service does not stop it).
void silentAutoConnect(const Session& s = processSession(), http::Client& client = http::systemClient());
// The tray's connect row: disconnect when a connection is wanted, else
// connect when a login entry is selected.
void toggleConnectFromTray(const Session& s = processSession());

}  // namespace vpn
