/*
 * Keeps one process-wide atomic pointer to the installed desktop shell and falls back to a
 * headless shell whose window calls do nothing and whose clipboard read fails.
 */
#include "desktop.h"

#include <atomic>

namespace vpn {
namespace {

class HeadlessShell final : public DesktopShell {
public:
    void dragMainWindow() override {}
    void resizeMainWindow(const std::string&) override {}
    void minimizeMainWindow() override {}
    void toggleMaximizeMainWindow() override {}
    void closeMainWindow() override {}
    void showMainWindow(const std::string&) override {}
    Result<std::string> readClipboardText() override { return Error("no window"); }
    void showWidget() override {}
    void closeWidget() override {}
};

// A function-local static, so the pointer exists and is null before any caller reads it, whatever
// the order of static setup.
std::atomic<DesktopShell*>& installed() {
    static std::atomic<DesktopShell*> shell{nullptr};
    return shell;
}

}  // namespace

DesktopShell& desktopShell() {
    static HeadlessShell headless;
    DesktopShell* s = installed().load();
    // Nothing installed, or null passed to installDesktopShell, selects the headless shell.
    return s != nullptr ? *s : headless;
}

void installDesktopShell(DesktopShell* shell) { installed().store(shell); }

}  // namespace vpn
