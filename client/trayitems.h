// The tray menu's rows for the current state, in the UI language. The shell
// of each platform shows them; the rows themselves are the same everywhere.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vpn {

struct TrayMenuItem {
    std::string Label;  // empty: a separator
    std::function<void()> OnClick;
    bool Disabled = false;

    bool separator() const { return Label.empty(); }
};

// What the menu shows, read at the moment it opens.
struct TrayState {
    bool english = false;
    bool connected = false;
    bool reconnecting = false;
    std::optional<std::string> account;  // user name of the selected login-backed entry
    bool widgetOn = false;
    bool startupOn = false;
};

// What the rows do.
struct TrayActions {
    std::function<void()> showMain;
    std::function<void(const std::string& page)> showPage;
    std::function<void()> toggleConnect;
    std::function<void()> toggleWidget;
    std::function<void()> toggleStartup;
    std::function<void()> quit;
};

// The eleven rows; row i has the command id i + 1.
std::vector<TrayMenuItem> trayItemsFor(const TrayState& s, const TrayActions& a);

// The tray's tooltip: the product name and the version.
std::string trayTooltip();

}  // namespace vpn
