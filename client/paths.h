// Paths of the data folder and the install folder.
#pragma once

#include <string>

namespace vpn {

// "$ProgramData/Tunlet" when "ProgramData" is set and not empty, else the
// platform's default (C:\ProgramData\Tunlet, /var/lib/tunlet).
std::string dataDir();
std::string installDir();  // folder of the running executable; "." when unknown
std::string exeSelfPath();

std::string storePath();      // servers.json
std::string profilePath();    // profile.json of earlier versions
std::string runConfigPath();  // client-config.json
std::string clientLogPath();  // client.log
std::string rulesDir();       // rules
std::string deviceIDPath();   // device-id
std::string uiLangPath();     // ui-lang
std::string webviewDataDir(); // webview-client

std::string joinPath(const std::string& dir, const std::string& name);

}  // namespace vpn
