#include "rulesets.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "paths.h"
#include "platform/crypto.h"

namespace vpn {
namespace fs = std::filesystem;
namespace {

constexpr fs::perms kFolderBits = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;  // 0755
constexpr fs::perms kFileBits =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;  // 0644

Error fileError(std::string_view op, const std::string& path, const std::error_code& ec) {
    return Error(std::string(op) + " " + path + ": " + ec.message());
}

// Streams report no cause of their own; the C library's last error is the cause.
std::error_code lastError() {
    return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
}

Status makeRulesFolder(const std::string& dir) {
    std::error_code ec;
    const bool created = fs::create_directories(dir, ec);
    if (ec) return fileError("mkdir", dir, ec);
    if (created) fs::permissions(dir, kFolderBits, fs::perm_options::replace, ec);
    if (ec) return fileError("chmod", dir, ec);
    return {};
}

// The file is written under a temporary name in the same folder and renamed
// into place, so a reader (the engine) never sees half a rule set.
Status writeFileWhole(const std::string& path, std::string_view bytes) {
    auto suffix = crypto::randomBytes(6);
    if (!suffix) return suffix.error();
    const std::string tmp = path + ".tmp-" + crypto::hexLower(*suffix);
    std::error_code ec;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return fileError("open", tmp, lastError());
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            const std::error_code failed = lastError();
            out.close();
            fs::remove(tmp, ec);
            return fileError("write", tmp, failed);
        }
    }
    fs::permissions(tmp, kFileBits, fs::perm_options::replace, ec);
    if (!ec) fs::rename(tmp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return fileError("rename", path, ec);
    }
    return {};
}

}  // namespace

Status writeRules() {
    const std::string dir = rulesDir();
    if (auto st = makeRulesFolder(dir); !st) return st;
    if (auto st = writeFileWhole(joinPath(dir, "geosite-cn.srs"), geositeRules()); !st) return st;
    return writeFileWhole(joinPath(dir, "geoip-cn.srs"), geoipRules());
}

}  // namespace vpn
