/*
 * Builds the process's single UiContext on first use and hands every caller the same shared
 * pointer, wiring the process session, the system HTTP client and small lambdas that call the live
 * sources at each use.
 */
#include "uicontext.h"

#include "preflight.h"
#include "startup.h"

namespace vpn::ui {

std::shared_ptr<const UiContext> processContext() {
    // A function-local static is constructed once, and concurrent first callers wait for it; the
    // lambdas forward each call, so no value is captured at construction.
    static const std::shared_ptr<const UiContext> ctx = std::make_shared<UiContext>(UiContext{
        processSession(),
        &http::systemClient(),
        [] { return activeNetMode(); },
        [] { return startupEnabled(); },
        [](bool on) { return setStartup(on); },
        [] { invalidateStartupCache(); },
        [] { return std::chrono::system_clock::now(); },
    });
    return ctx;
}

}  // namespace vpn::ui
