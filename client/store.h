// The settings store: servers.json with the saved accounts and nodes and the
// client's few switches. There is no copy in memory: every operation loads the
// file, changes the loaded record and writes it back whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace vpn {

// One node's parameters; also the payload of node links and login replies.
struct Profile {
    std::int64_t V = 0;
    std::string Name;
    std::string Server;
    std::string SNI;
    std::string RealityPublic;
    std::string ShortID;
    std::string UUID;
    std::int64_t VlessPort = 0;
    std::int64_t Hy2Port = 0;
    std::string Hy2Password;
    std::string ObfsPassword;
    std::int64_t UpdatePort = 0;  // omitted when 0
    std::string UpdatePub;        // omitted when empty
    std::int64_t LimitUp = 0;
    std::int64_t LimitDown = 0;
    std::vector<std::string> Backups;
    std::int64_t Bandwidth = 0;
    std::vector<std::int64_t> Hy2Ports;
    std::string CDNHost;
    std::string WsPath;
    std::int64_t WsPublicPort = 0;

    bool operator==(const Profile&) const = default;
};

// One saved entry. Login-backed when Username is not empty.
struct SavedServer {
    std::string ID;
    std::string ServerAddr;
    std::string Username;
    std::string Password;  // in memory: the plain text; on disk: protected
    Profile profile;

    bool loginBacked() const { return !Username.empty(); }
    bool operator==(const SavedServer&) const = default;
};

struct Store {
    std::string Selected;
    std::vector<SavedServer> Servers;
    bool serversNull = true;  // "servers" is written as null until the store has had a list
    std::string UpdatePub;
    bool NormalSpeed = false;
    std::optional<bool> LegacyHighSpeed;
    bool NoAutoConnect = false;
    bool WidgetOn = false;
    std::int64_t LifetimeDown = 0;
    std::int64_t LifetimeUp = 0;
    std::string Theme;
};

// JSON forms. Decoding matches keys without regard to case and keeps going
// past a value of the wrong type, reporting the first such error.
json::Ordered profileToJson(const Profile& p);
std::optional<Error> profileFromJson(const json::Ordered& v, Profile& out);
Result<Profile> decodeProfile(std::string_view text);

// The exact bytes of servers.json for a store (passwords as given: callers
// that write the file pass them protected).
std::string encodeStoreFile(const Store& s);

Store loadStore();
Status saveStore(const Store& s);
Result<Profile> loadProfile();
Status saveProfile(const Profile& p);
Status saveLogin(const std::string& serverAddr, const std::string& username, const std::string& password,
                 const Profile& p);
std::optional<SavedServer> selectedLoginNode();
void pruneImportedNodes();
bool updateSelectedBandwidth(std::int64_t mbps);
Status selectServer(const std::string& id);
Status removeServer(const std::string& id);
Status setHighSpeed(bool on);
Status setAutoConnect(bool on);
Status setWidgetEnabled(bool on);
std::string themeMode();
Status setThemeMode(const std::string& mode);
void setLifetimeTraffic(std::int64_t down, std::int64_t up);
std::string newID();
std::string deviceID();

}  // namespace vpn
