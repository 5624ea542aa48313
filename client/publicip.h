// The machine's public address as two address-echo services (build
// settings) see it, and the stable decoy shown instead of a server's real
// address.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/task.h"
#include "platform/http.h"
#include "traffic.h"

namespace vpn {

inline constexpr std::chrono::seconds kPublicIPPeriod{8};
inline constexpr http::Duration kPublicIPTimeout{6000};

// The build's address-echo services, tried in this order.
const std::vector<std::string>& ipEchoURLs();

// One pass: the first non-empty answer becomes the public address; when
// every service fails the old one stays.
void refreshIP(liveTraffic& traffic, http::Client& client = http::systemClient(),
               const std::vector<std::string>& urls = ipEchoURLs());

// Until `stop`: refreshIP at once, then every 8 s.
void pollCurrentIP(std::stop_token stop, task::Timer& timer, liveTraffic& traffic,
                   http::Client& client = http::systemClient());

// A dotted IPv4-looking text derived from `address`: the same for the same
// address in every run, different for different servers, and not reversible.
std::string decoyIP(std::string_view address);

}  // namespace vpn
