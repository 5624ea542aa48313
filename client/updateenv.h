// What an update check and download reach outside themselves, injected so
// tests can script the network, the clock and the key the build embeds.
#pragma once

#include <string>

#include "buildinfo.h"
#include "common/task.h"
#include "platform/http.h"
#include "updateprogress.h"

namespace vpn {

struct UpdateEnv {
    http::Client* client = &http::systemClient();
    task::Timer* clock = &task::realTimer();
    otaProgress* progress = &updateProgress();
    std::string currentVersion = build::kVersion;
    // The update-signing key the build embeds; empty when it embeds none.
    std::string embeddedKey = build::kUpdatePubKey;
};

}  // namespace vpn
