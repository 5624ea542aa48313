#include "commands.h"

#include <fmt/format.h>

namespace vpn {

// A command-line process never starts a managed connection, so it always
// reports "not connected", whatever a desktop client elsewhere is doing.
Status cmdStatus(const Args&) {
    fmt::print("状态: 未连接\n");
    return {};
}

Status cmdCleanup(const Args&) {
    return Error("cleanup: not built yet");
}

}  // namespace vpn
