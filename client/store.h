// The settings store: servers.json with the saved accounts and nodes and the
// client's few switches. There is no copy in memory: every operation loads the
// file, changes the loaded record and writes it back whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
    // As the file keeps it: protected (see protectPassword). A value just given
    // to saveLogin, or read from a file of an earlier version, is plain until
    // the next save protects it.
    std::string Password;
    Profile profile;

    bool loginBacked() const { return !Username.empty(); }
    bool operator==(const SavedServer&) const = default;
};

struct Store {
    std::string Selected;
    std::vector<SavedServer> Servers;
    // The store never had a list: an empty Servers is written as null, not [].
    bool serversNull = true;
    std::string UpdatePub;
    bool NormalSpeed = false;
    std::optional<bool> LegacyHighSpeed;
    bool NoAutoConnect = false;
    bool WidgetOn = false;
    std::int64_t LifetimeDown = 0;
    std::int64_t LifetimeUp = 0;
    std::string Theme;

    bool operator==(const Store&) const = default;
};

// JSON forms. Decoding matches keys without regard to case and keeps going
// past a value of the wrong type, reporting the first such error.
json::Ordered profileToJson(const Profile& p);
std::optional<Error> profileFromJson(const json::Ordered& v, Profile& out);
Result<Profile> decodeProfile(std::string_view text);

// The exact bytes of servers.json for a store (passwords as given: callers
// that write the file pass them protected).
std::string encodeStoreFile(const Store& s);
// The store that servers.json's bytes hold; invalid JSON gives an empty store,
// a value of the wrong type leaves just that field at its default.
Store decodeStoreFile(std::string_view text);

// Stored passwords are the protected bytes in standard base64 behind this
// marker, which tells them apart from the plain values of earlier versions.
inline constexpr std::string_view kProtectedPasswordPrefix = "protected:";
bool isProtectedPassword(std::string_view stored);
// The stored form of a password: empty and already protected values unchanged.
Result<std::string> protectPassword(const std::string& password);

// Every operation loads the store afresh. Those that change it hold one lock
// from load to save, shared by the threads of this process and by other
// processes, so no change is lost; a save replaces servers.json whole and
// protects plain passwords first.
Store loadStore();
Status saveStore(const Store& s);
// The entry whose profile is in use: the selected one, else the first.
std::optional<SavedServer> activeEntry();
std::optional<SavedServer> activeEntry(const Store& s);
Result<Profile> loadProfile();
Status saveProfile(const Profile& p);
Status saveLogin(const std::string& serverAddr, const std::string& username, const std::string& password,
                 const Profile& p);
std::optional<SavedServer> selectedLoginNode();
// The same for a store already loaded.
std::optional<SavedServer> selectedLoginNode(const Store& s);
// The selected entry of a loaded store; null when nothing valid is selected.
const SavedServer* selectedEntry(const Store& s);
void pruneImportedNodes();
bool updateSelectedBandwidth(std::int64_t mbps);
Status selectServer(const std::string& id);
Status removeServer(const std::string& id);
Status setHighSpeed(bool on);
Status setAutoConnect(bool on);
Status setWidgetEnabled(bool on);
std::string themeMode();
Status setThemeMode(const std::string& mode);
// Pins the update-signing key.
Status setUpdatePub(const std::string& key);
void setLifetimeTraffic(std::int64_t down, std::int64_t up);
std::string newID();
std::string deviceID();

// Forgets the cached device ID and theme. The client never needs this; tests
// that point the data folder elsewhere do.
void resetProcessCaches();

}  // namespace vpn
