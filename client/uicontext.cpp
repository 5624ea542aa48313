#include "uicontext.h"

#include <mutex>

#include "preflight.h"

namespace vpn::ui {
namespace {

std::mutex startupMu;

StartupOps& installedStartup() {
    static StartupOps ops{[] { return false; }, [](bool) -> Status { return Error("开机自启不可用"); }, [] {}};
    return ops;
}

StartupOps startupOps() {
    std::lock_guard lk(startupMu);
    return installedStartup();
}

}  // namespace

void installStartupOps(StartupOps ops) {
    std::lock_guard lk(startupMu);
    installedStartup() = std::move(ops);
}

std::shared_ptr<const UiContext> processContext() {
    static const std::shared_ptr<const UiContext> ctx = std::make_shared<UiContext>(UiContext{
        processSession(),
        &http::systemClient(),
        [] { return activeNetMode(); },
        [] { return startupOps().enabled(); },
        [](bool on) { return startupOps().set(on); },
        [] { startupOps().invalidate(); },
        [] { return std::chrono::system_clock::now(); },
    });
    return ctx;
}

}  // namespace vpn::ui
