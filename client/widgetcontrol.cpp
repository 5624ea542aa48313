/*
 * Controls the speed widget window through WidgetHost. widgetState().widgetRunning serves as a
 * process-wide 0/1 flag allowing one window. widgetShow sets the flag with a compare-exchange, and
 * only the window's onGone event sets it back to 0, so a new show can open a window only after the
 * host reports the old one gone.
 */
#include "widgetcontrol.h"

#include "store.h"
#include "widgetstate.h"
#include "winmotion.h"

namespace vpn {

WidgetControl::WidgetControl(WidgetHost& host, WindowSystem& ws, std::function<void()> openMainWindow)
    : host_(host), ws_(ws), openMainWindow_(std::move(openMainWindow)) {}

void WidgetControl::widgetShow() {
    int expected = 0;
    if (!widgetState().widgetRunning.compare_exchange_strong(expected, 1)) {
        // When the flag is already set, the window is raised only if the host reports a non-zero
        // handle.
        if (host_.handle() != 0) host_.raise();
        return;
    }
    WidgetHost::Events events;
    // These handlers capture this, so the WidgetControl must outlive the window's events.
    events.onLeftPress = [this](WindowHandle w) { dragWindow(ws_, w); };
    events.onDoubleClick = [this] {
        if (openMainWindow_) openMainWindow_();
    };
    events.onRightClick = [this] { switchOff(); };
    events.onGone = [] { widgetState().widgetRunning.store(0); };
    host_.open(std::move(events));
}

void WidgetControl::widgetClose() { host_.close(); }

void WidgetControl::switchOff() {
    (void)setWidgetEnabled(false);
    host_.close();
}

}  // namespace vpn
