// Where the running executable lies, and the machine-wide data root.
#pragma once

#include <string>

namespace vpn::platform {

// Full path of the running executable; "" when the system cannot tell.
std::string exeSelfPath();
// The machine-wide folder that holds program data when "ProgramData" is unset.
std::string defaultProgramData();
// The data folder's own name inside that root.
std::string dataFolderName();

}  // namespace vpn::platform
