#include "platform/console.h"

namespace vpn::platform {

void attachParentConsole() {}

}  // namespace vpn::platform
