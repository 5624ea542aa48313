/*
 * Checks addresses and hands the accepted ones to a replaceable opener held in a function-local
 * static. The opener starts as the platform's system handler, and openerMu guards every read and
 * swap of it.
 */
#include "browser.h"

#include <mutex>

#include "common/text.h"
#include "platform/urlopen.h"

namespace vpn {
namespace {

std::mutex openerMu;

UrlOpener& opener() {
    static UrlOpener o = platform::openWithSystemHandler;
    return o;
}

}  // namespace

bool isWebURL(std::string_view url) {
    if (!text::startsWithFold(url, "http://") && !text::startsWithFold(url, "https://")) return false;
    for (const char c : url) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) return false;
    }
    return true;
}

void openBrowser(const std::string& url) {
    if (!isWebURL(url)) return;
    UrlOpener o;
    {
        std::lock_guard lk(openerMu);
        // The opener is copied under the lock and called outside it, so a slow browser start never
        // holds openerMu against setUrlOpener.
        o = opener();
    }
    if (o) o(url);
}

UrlOpener setUrlOpener(UrlOpener next) {
    std::lock_guard lk(openerMu);
    UrlOpener prev = std::move(opener());
    opener() = std::move(next);
    return prev;
}

}  // namespace vpn
