/*
 * Builds the client's file locations. The data folder comes from the ProgramData variable when it
 * is set and not empty, else from the platform's default folder and folder name. Each named file
 * or folder is a fixed name joined under it.
 */
#include "paths.h"

#include <cstdlib>
#include <filesystem>

#include "platform/selfpath.h"

namespace vpn {

// Uses std::filesystem's / operator, so an absolute name replaces dir entirely: joining "/a" and
// "/b" gives "/b".
std::string joinPath(const std::string& dir, const std::string& name) {
    return (std::filesystem::path(dir) / name).string();
}

std::string dataDir() {
    const char* env = std::getenv("ProgramData");
    if (env != nullptr && *env != '\0') return joinPath(env, "Tunlet");
    return joinPath(platform::defaultProgramData(), platform::dataFolderName());
}

std::string exeSelfPath() { return platform::exeSelfPath(); }

std::string installDir() {
    const std::string self = exeSelfPath();
    // An empty self path means the executable's location is unknown; "." then resolves against the
    // working folder.
    if (self.empty()) return ".";
    return std::filesystem::path(self).parent_path().string();
}

std::string storePath() { return joinPath(dataDir(), "servers.json"); }
std::string profilePath() { return joinPath(dataDir(), "profile.json"); }
std::string runConfigPath() { return joinPath(dataDir(), "client-config.json"); }
std::string clientLogPath() { return joinPath(dataDir(), "client.log"); }
std::string rulesDir() { return joinPath(dataDir(), "rules"); }
std::string deviceIDPath() { return joinPath(dataDir(), "device-id"); }
std::string uiLangPath() { return joinPath(dataDir(), "ui-lang"); }
std::string webviewDataDir() { return joinPath(dataDir(), "webview-client"); }

}  // namespace vpn
