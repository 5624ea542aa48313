// A loopback TCP port that is free at the moment of asking.
#pragma once

namespace vpn::platform {

// Opens a listener on 127.0.0.1 with port 0, reads the port the system chose
// and closes it again; 0 when that fails.
int freeLoopbackPort();

}  // namespace vpn::platform
