// Renders the active node into the engine's configuration file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "store.h"

namespace vpn {

struct cliEndpoint {
    std::int64_t I = 0;
    std::string Server;
    std::int64_t VlessPort = 0;
    std::int64_t Hy2Port = 0;
};

struct clientCfgData {
    Profile profile;
    std::vector<cliEndpoint> Endpoints;
    std::vector<std::string> AutoTags;
    std::string GeositePath;
    std::string GeoipPath;
    std::int64_t Hy2Up = 0;
    std::int64_t Hy2Down = 0;
    std::int64_t StatusPort = 0;
    std::vector<std::string> DirectIPs;
    std::vector<std::string> DirectDomains;
};

// Whether the last rendered configuration put the UDP outbounds in the group.
extern std::atomic<bool> renderedUDP;

// Computes the template's values; adjusts the profile's fallback fields in
// place the way the render does (never saved).
clientCfgData buildCfgData(Profile& p, bool udpMode, const std::string& builtin, const std::string& rulesDir);

// The configuration document for the computed values.
json::Ordered renderConfigJson(const clientCfgData& d, const std::string& testURL, const std::string& secret);

// Writes the rule sets and client-config.json for the active profile.
Status renderClientConfig(Profile& p);

}  // namespace vpn
