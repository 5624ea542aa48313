// The window's page, carried inside the program, and the content security
// policy it is served with (computed from the page when the program is built).
#pragma once

#include <string_view>

namespace vpn {

std::string_view uiPage();
std::string_view pageContentSecurityPolicy();

}  // namespace vpn
