// The speed widget's window on GTK: always on top, undecorated, never taking
// the focus, showing the widget's surface every 33 ms.
#pragma once

#include <atomic>

#include "shellhosts.h"

namespace vpn::gtkshell {

class GtkWidgetHost final : public WidgetHost {
public:
    void open(Events events) override;
    void raise() override;
    void close() override;
    WindowHandle handle() override { return handle_.load(); }

    // GTK thread only.
    void setHandle(WindowHandle h) { handle_.store(h); }

private:
    std::atomic<WindowHandle> handle_{0};
};

GtkWidgetHost& gtkWidget();

}  // namespace vpn::gtkshell
