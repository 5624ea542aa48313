// Keeping engine processes from outliving the client: ending engines left by
// an earlier client, the kill-on-close group every managed engine joins, and
// a free control port for the next one.
#pragma once

#include <chrono>
#include <string>

#include "platform/process.h"

namespace vpn {

inline constexpr std::chrono::milliseconds kOrphanWait{3000};
inline constexpr std::chrono::milliseconds kOrphanPause{1200};

// Ends every process that runs the engine's file from the install folder and
// returns how many were ended; pauses 1.2 s when there was at least one so
// the system lets go of what they held (the tunnel adapter, the port).
int killOrphanSingbox();
// The same for engines whose executable lies in `folder`.
int killOrphanSingboxIn(const std::string& folder, std::chrono::milliseconds pauseAfter = kOrphanPause);

// The process-wide kill-on-close group, created on first use; none when it
// cannot be created (the next call tries again).
platform::KillGroup* ensureKillJob();
// Puts a managed engine into that group; failures are ignored.
void tieToParent(const platform::Process& engine);

// A TCP port free on 127.0.0.1 just now; 0 when none could be had.
int pickFreePort();

}  // namespace vpn
