/*
 * Finds the machine's public address by asking the build's echo services in order, refreshes it on
 * a timer, and derives a stable fake IPv4 text from a server address. refreshIP stores the first
 * non-empty answer in liveTraffic, and pollCurrentIP repeats that until stopped. decoyIP hashes a
 * salt plus the address with 32-bit FNV-1a and spreads the hash over four octets.
 */
#include "publicip.h"

#include <fmt/format.h>

#include <cstdint>

#include "buildinfo.h"
#include "common/text.h"

namespace vpn {
namespace {

constexpr std::string_view kDecoySalt = "zpkr-shade:";

std::vector<std::string> splitList(std::string_view list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Items are trimmed and empty ones dropped, so "a; ;b;" gives two URLs.
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string_view::npos) end = list.size();
        const std::string item = text::trimSpace(list.substr(start, end - start));
        if (!item.empty()) out.push_back(item);
        start = end + 1;
    }
    return out;
}

std::uint32_t fnv1a32(std::string_view a, std::string_view b) {
    // The 32-bit FNV-1a offset basis and prime. a and b are hashed as one stream, so ("ab","c")
    // and ("a","bc") give the same hash.
    std::uint32_t h = 2166136261u;
    for (std::string_view part : {a, b}) {
        for (unsigned char c : part) {
            h ^= c;
            h *= 16777619u;
        }
    }
    return h;
}

}  // namespace

const std::vector<std::string>& ipEchoURLs() {
    static const std::vector<std::string> urls = splitList(build::kIPEchoServices);
    return urls;
}

void refreshIP(liveTraffic& traffic, http::Client& client, const std::vector<std::string>& urls) {
    for (const auto& url : urls) {
        http::Request req;
        req.url = url;
        req.timeout = kPublicIPTimeout;
        auto reply = client.send(req);
        if (!reply) continue;
        // The status is not looked at: these services answer the bare address.
        std::string ip = text::trimSpace(reply->body);
        // A blank reply moves on to the next service.
        if (ip.empty()) continue;
        traffic.setPublicIP(std::move(ip));
        return;
    }
}

void pollCurrentIP(std::stop_token stop, task::Timer& timer, liveTraffic& traffic, http::Client& client) {
    // The first refresh runs before any sleep; sleepFor returning false ends the loop.
    do {
        refreshIP(traffic, client);
    } while (timer.sleepFor(kPublicIPPeriod, stop));
}

std::string decoyIP(std::string_view address) {
    const std::uint32_t h = fnv1a32(kDecoySalt, address);
    // The first octet h%200+12 lies in 12..211 and the last, (h>>23)%254+1, lies in 1..254, so
    // neither is ever 0. The middle two take bits 7..14 and 15..22.
    return fmt::format("{}.{}.{}.{}", h % 200 + 12, (h >> 7) & 255, (h >> 15) & 255, (h >> 23) % 254 + 1);
}

}  // namespace vpn
