// The tray on Linux: a StatusNotifier icon (libayatana-appindicator) whose
// GTK menu is refreshed from the menu builder, and balloons as desktop
// notifications (libnotify).
#pragma once

#include "shellhosts.h"

namespace vpn::gtkshell {

class GtkTrayHost final : public TrayHost {
public:
    void start(const std::string& tooltip, std::function<void()> onOpen,
               std::function<std::vector<TrayMenuItem>()> itemsFn) override;
    void close() override;
    void balloon(const std::string& title, const std::string& text) override;
};

GtkTrayHost& gtkTray();

}  // namespace vpn::gtkshell
