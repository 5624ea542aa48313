/*
 * Writes the rule sets carried in the program into the rules folder, after creating the data
 * folder as private and giving a newly created rules folder 0755.
 */
#include "rulesets.h"

#include <filesystem>
#include <system_error>

#include "paths.h"
#include "platform/fileio.h"

namespace vpn {
namespace fs = std::filesystem;
namespace {

constexpr fs::perms kFolderBits = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;  // 0755

Error fileError(std::string_view op, const std::string& path, const std::error_code& ec) {
    return Error(std::string(op) + " " + path + ": " + ec.message());
}

// The data folder above stays private; the rules folder itself is readable
// like the files in it.
Status makeRulesFolder(const std::string& dir) {
    // When the data folder cannot be created as private, nothing is done to the rules folder.
    if (auto st = platform::createPrivateDirs(dataDir()); !st) return st;
    std::error_code ec;
    const bool created = fs::create_directories(dir, ec);
    if (ec) return fileError("mkdir", dir, ec);
    // Bits are set only when this call created the folder, so an existing folder keeps its own. ec
    // is reused, so the check below also catches a failed permissions call.
    if (created) fs::permissions(dir, kFolderBits, fs::perm_options::replace, ec);
    if (ec) return fileError("chmod", dir, ec);
    return {};
}

}  // namespace

Status writeRules() {
    const std::string dir = rulesDir();
    if (auto st = makeRulesFolder(dir); !st) return st;
    // If geosite-cn.srs fails, geoip-cn.srs is not written.
    if (auto st = platform::writeFileAtomic(joinPath(dir, "geosite-cn.srs"), geositeRules(), 0644); !st) return st;
    return platform::writeFileAtomic(joinPath(dir, "geoip-cn.srs"), geoipRules(), 0644);
}

}  // namespace vpn
