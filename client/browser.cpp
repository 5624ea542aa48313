#include "browser.h"

#include <mutex>

#include "platform/urlopen.h"

namespace vpn {
namespace {

std::mutex openerMu;

UrlOpener& opener() {
    static UrlOpener o = platform::openWithSystemHandler;
    return o;
}

bool startsWithFolded(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool isWebURL(std::string_view url) {
    if (!startsWithFolded(url, "http://") && !startsWithFolded(url, "https://")) return false;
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
