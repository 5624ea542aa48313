// Balloon messages from the notification-area icon. The desktop shell
// registers its implementation when the tray starts; until then (and in
// processes without a tray) balloons are dropped.
#pragma once

#include <string>

namespace vpn {

class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void showBalloon(const std::string& title, const std::string& text) = 0;
};

// Forwards to the registered notifier, or drops the balloon when none is.
Notifier& trayNotifier();
// The shell's implementation, or nullptr to stop forwarding. The notifier
// must stay alive while registered.
void setTrayNotifier(Notifier* n);

}  // namespace vpn
