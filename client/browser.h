// Opening a page in the user's default browser. Only web addresses are ever
// handed over: the system's handler would just as well start a program for
// any other kind of address.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vpn {

// True for an address that begins with "http://" or "https://" (letter case
// ignored) and holds no blank or control character.
bool isWebURL(std::string_view url);

// Starts the browser on `url` without waiting; anything but a web address
// is dropped, and a failure to start is ignored.
void openBrowser(const std::string& url);

// How openBrowser hands over an address it accepted; tests replace it to
// see what would have opened. Returns the previous one.
using UrlOpener = std::function<void(const std::string&)>;
UrlOpener setUrlOpener(UrlOpener opener);

}  // namespace vpn
