/*
 * Reports the system as "linux" and the architecture from compiler-defined macros, else "unknown".
 */
#include "platform/sysinfo.h"

namespace vpn::platform {

const char* osName() { return "linux"; }

const char* archName() {
#if defined(__x86_64__)
    return "amd64";
#elif defined(__aarch64__)
    return "arm64";
#else
    return "unknown";
#endif
}

}  // namespace vpn::platform
