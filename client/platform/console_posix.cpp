/*
 * Attaching to a console does nothing here. The interrupt guard sets SIGINT to ignored, keeps the
 * previous action on the heap, and restores and frees it on destruction.
 */
#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

namespace vpn::platform {

using SigAction = struct ::sigaction;

void attachParentConsole() {}

InterruptGuard::InterruptGuard() : saved_(new SigAction{}) {
    SigAction ignore{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &ignore, static_cast<SigAction*>(saved_));
}

InterruptGuard::~InterruptGuard() {
    auto* old = static_cast<SigAction*>(saved_);
    ::sigaction(SIGINT, old, nullptr);
    delete old;
}

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace vpn::platform
