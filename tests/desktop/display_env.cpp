#include "display_env.h"

#include <cstdlib>
#include <memory>

#include "desktop/gtkthread_gtk.h"
#include "support/xvfb.h"

namespace vpn::test {
namespace {

std::string& displayName() {
    static std::string d;
    return d;
}

class DisplayEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        if (!Xvfb::installed()) return;
        xvfb_ = std::make_unique<Xvfb>();
        displayName() = xvfb_->display();
        if (!displayName().empty()) ::setenv("DISPLAY", displayName().c_str(), 1);
        // No session bus: the tray and notifications must cope on their own.
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // GTK ends before its display does: a display that vanishes under a
    // running GTK ends the process.
    void TearDown() override {
        gtkshell::gtkStop();
        xvfb_.reset();
    }

private:
    std::unique_ptr<Xvfb> xvfb_;
};

const bool registered = [] {
    ::testing::AddGlobalTestEnvironment(new DisplayEnvironment());
    return true;
}();

}  // namespace

const std::string& testDisplay() { return displayName(); }

std::string shotPath(const std::string& name) { return std::string(DESKTOP_SHOTS_DIR) + "/" + name; }

}  // namespace vpn::test
