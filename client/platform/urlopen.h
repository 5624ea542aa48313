// Hands a web address to the system's handler for it (the default browser).
#pragma once

#include <string>

namespace vpn::platform {

// Starts the handler and does not wait for it; a failure to start is ignored.
void openWithSystemHandler(const std::string& url);

}  // namespace vpn::platform
