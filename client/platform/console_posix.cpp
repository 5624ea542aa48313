#include "platform/console.h"

#include <unistd.h>

namespace vpn::platform {

void attachParentConsole() {}

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace vpn::platform
