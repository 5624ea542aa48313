// Console attachment for a program that may be started without a console.
#pragma once

namespace vpn::platform {

// Joins the parent's console so command output reaches the user; keeps a
// redirection the caller set up. Nothing to do where programs always inherit
// their streams.
void attachParentConsole();

}  // namespace vpn::platform
