/*
 * Keeps the control address and secret in function-local statics behind one mutex. The getters
 * return copies, so clashRequest builds its URL and header from values it read once each.
 */
#include "clashapi.h"

#include <mutex>

namespace vpn {
namespace {

std::mutex& lock() {
    static std::mutex m;
    return m;
}
std::string& addrSlot() {
    static std::string a = kDefaultClashAddr;
    return a;
}
std::string& secretSlot() {
    static std::string s;
    return s;
}

}  // namespace

std::string clashAddr() {
    std::lock_guard g(lock());
    return addrSlot();
}

void setClashAddr(const std::string& addr) {
    std::lock_guard g(lock());
    addrSlot() = addr;
}

std::string clashSecret() {
    std::lock_guard g(lock());
    return secretSlot();
}

void setClashSecret(const std::string& secret) {
    std::lock_guard g(lock());
    secretSlot() = secret;
}

http::Request clashRequest(std::string_view path, http::Duration timeout) {
    http::Request req;
    req.url = "http://" + clashAddr() + std::string(path);
    req.timeout = timeout;
    // An empty secret sends no Authorization header at all, rather than a bare "Bearer ".
    if (const std::string secret = clashSecret(); !secret.empty()) {
        req.headers.emplace_back("Authorization", "Bearer " + secret);
    }
    return req;
}

}  // namespace vpn
