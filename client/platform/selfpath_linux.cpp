#include "platform/selfpath.h"

#include <filesystem>
#include <system_error>

namespace vpn::platform {

std::string exeSelfPath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

// Without "ProgramData" the data lives in the usual place for machine-wide
// state, so the folder is /var/lib/tunlet.
std::string defaultProgramData() { return "/var/lib"; }
std::string dataFolderName() { return "tunlet"; }

}  // namespace vpn::platform
