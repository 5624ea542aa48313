#include "store.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>

#include "common/text.h"
#include "paths.h"
#include "platform/crypto.h"
#include "platform/fileio.h"
#include "platform/filelock.h"
#include "platform/protect.h"

namespace vpn {
namespace {

// servers.json holds account passwords: only its owner may read it.
constexpr unsigned kStoreFileMode = 0600;
constexpr unsigned kDeviceIDFileMode = 0644;
// A protected password is a 12-byte nonce, the sealed text and a 16-byte tag.
constexpr std::size_t kMinProtectedSize = 28;

std::string storeLockPath() { return joinPath(dataDir(), "servers.json.lock"); }

// The system's secure source practically never fails; should it, an ID from
// the standard generator still beats no ID at all.
std::string randomBytesOrFallback(std::size_t n) {
    if (auto bytes = crypto::randomBytes(n)) return std::move(*bytes);
    std::random_device rd;
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(rd() & 0xFF);
    return out;
}

// ---- one load-modify-save at a time ----

std::mutex& storeMutex() {
    static std::mutex m;
    return m;
}

// Held across one load-modify-save: first this process's mutex, then the lock
// file shared with other processes (the desktop client and a command). Members
// are released in reverse order.
struct StoreLock {
    std::unique_lock<std::mutex> local;
    platform::FileLock shared;
};

Result<StoreLock> lockStore() {
    std::unique_lock local(storeMutex());
    if (auto st = platform::createPrivateDirs(dataDir()); !st) return st.error();
    auto shared = platform::FileLock::acquire(storeLockPath());
    if (!shared) return shared.error();
    return StoreLock{std::move(local), std::move(*shared)};
}

// ---- reading and writing the file (callers hold the lock where needed) ----

Status writeStoreFile(Store s) {
    for (auto& e : s.Servers) {
        auto stored = protectPassword(e.Password);
        if (!stored) return stored.error();
        e.Password = std::move(*stored);
    }
    return platform::writeFileAtomic(storePath(), encodeStoreFile(s), kStoreFileMode);
}

void selectFirstWhenUnset(Store& s) {
    if (s.Selected.empty() && !s.Servers.empty()) s.Selected = s.Servers.front().ID;
}

SavedServer importedEntry(const Profile& p) {
    SavedServer e;
    e.ID = newID();
    e.profile = p;
    return e;
}

// The store of earlier versions: one node in profile.json.
std::optional<Profile> readLegacyProfile() {
    auto text = platform::readWholeFile(profilePath());
    if (!text) return std::nullopt;
    auto p = decodeProfile(*text);
    if (!p || p->Server.empty()) return std::nullopt;
    return std::move(*p);
}

Store migratedStore(const Profile& p) {
    Store s;
    s.serversNull = false;
    s.Servers.push_back(importedEntry(p));
    s.Selected = s.Servers.front().ID;
    return s;
}

// Callers hold the store lock, so a migration cannot race another writer.
Store loadStoreLocked() {
    Store s;
    if (auto text = platform::readWholeFile(storePath())) {
        s = decodeStoreFile(*text);
    } else if (auto legacy = readLegacyProfile()) {
        s = migratedStore(*legacy);
        (void)writeStoreFile(s);
    }
    selectFirstWhenUnset(s);
    return s;
}

// Runs one load-change-save under the store lock. `change` answers whether it
// changed the record (an unchanged record is not written) or an error.
template <class Change>
Status modifyStore(Change&& change) {
    auto lock = lockStore();
    if (!lock) return lock.error();
    Store s = loadStoreLocked();
    Result<bool> changed = change(s);
    if (!changed) return changed.error();
    if (!*changed) return {};
    return writeStoreFile(s);
}

SavedServer* findEntry(Store& s, const std::string& id) {
    auto it = std::find_if(s.Servers.begin(), s.Servers.end(), [&](const SavedServer& e) { return e.ID == id; });
    return it == s.Servers.end() ? nullptr : &*it;
}

// Appends an entry or finds the one that `same` matches; either way it becomes selected.
template <class Same>
SavedServer& selectMatchingOrAppend(Store& s, Same&& same) {
    auto it = std::find_if(s.Servers.begin(), s.Servers.end(), same);
    if (it == s.Servers.end()) {
        s.serversNull = false;
        SavedServer e;
        e.ID = newID();
        s.Servers.push_back(std::move(e));
        it = std::prev(s.Servers.end());
    }
    s.Selected = it->ID;
    return *it;
}

// ---- process-wide caches ----

enum ThemeCache : int { themeUnknown = 0, themeLight = 1, themeDark = 2 };
std::atomic<int> cachedTheme{themeUnknown};

std::mutex deviceIDMutex;
std::optional<std::string> cachedDeviceID;

std::string readOrCreateDeviceID() {
    if (auto text = platform::readWholeFile(deviceIDPath())) {
        std::string id = text::trimSpace(*text);
        if (id.size() > 5) return id;
    }
    std::string id = text::base64Encode(randomBytesOrFallback(9), text::B64::urlRaw);
    // The new ID serves this process even when it cannot be kept.
    (void)platform::writeFileAtomic(deviceIDPath(), id, kDeviceIDFileMode);
    return id;
}

}  // namespace

// ---- passwords ----

bool isProtectedPassword(std::string_view stored) {
    if (!text::startsWith(stored, kProtectedPasswordPrefix)) return false;
    auto bytes = text::base64Decode(stored.substr(kProtectedPasswordPrefix.size()), text::B64::std);
    return bytes && bytes->size() >= kMinProtectedSize;
}

Result<std::string> protectPassword(const std::string& password) {
    if (password.empty() || isProtectedPassword(password)) return password;
    auto sealed = platform::protectSecret(password, dataDir());
    if (!sealed) return wrap("protect password", sealed.error());
    return std::string(kProtectedPasswordPrefix) + text::base64Encode(*sealed, text::B64::std);
}

// ---- loading and saving ----

Store loadStore() {
    // Reading needs no lock: the file is only ever replaced whole.
    if (auto text = platform::readWholeFile(storePath())) {
        Store s = decodeStoreFile(*text);
        selectFirstWhenUnset(s);
        return s;
    }
    auto legacy = readLegacyProfile();
    if (!legacy) return Store{};
    auto lock = lockStore();
    // Without the lock the migrated store cannot be saved; a failed save is ignored.
    if (!lock) return migratedStore(*legacy);
    return loadStoreLocked();
}

Status saveStore(const Store& s) {
    auto lock = lockStore();
    if (!lock) return lock.error();
    return writeStoreFile(s);
}

// ---- entries ----

std::optional<SavedServer> activeEntry(const Store& s) {
    if (s.Servers.empty()) return std::nullopt;
    if (const SavedServer* e = selectedEntry(s)) return *e;
    return s.Servers.front();
}

std::optional<SavedServer> activeEntry() { return activeEntry(loadStore()); }

Result<Profile> loadProfile() {
    auto e = activeEntry();
    if (!e) return notFoundError();
    return std::move(e->profile);
}

Status saveProfile(const Profile& p) {
    return modifyStore([&](Store& s) -> Result<bool> {
        SavedServer& e = selectMatchingOrAppend(
            s, [&](const SavedServer& x) { return x.profile.Server == p.Server && x.profile.UUID == p.UUID; });
        // An account's update key came from the operator; a link naming the
        // same node must not slip its own key in.
        const std::string operatorKey = e.profile.UpdatePub;
        e.profile = p;
        if (e.loginBacked()) e.profile.UpdatePub = operatorKey;
        return true;
    });
}

Status saveLogin(const std::string& serverAddr, const std::string& username, const std::string& password,
                 const Profile& p) {
    return modifyStore([&](Store& s) -> Result<bool> {
        SavedServer& e = selectMatchingOrAppend(
            s, [&](const SavedServer& x) { return x.ServerAddr == serverAddr && x.Username == username; });
        e.ServerAddr = serverAddr;
        e.Username = username;
        e.Password = password;
        e.profile = p;
        return true;
    });
}

const SavedServer* selectedEntry(const Store& s) {
    auto it =
        std::find_if(s.Servers.begin(), s.Servers.end(), [&](const SavedServer& e) { return e.ID == s.Selected; });
    return it == s.Servers.end() ? nullptr : &*it;
}

std::optional<SavedServer> selectedLoginNode(const Store& s) {
    const SavedServer* e = selectedEntry(s);
    if (e == nullptr || !e->loginBacked()) return std::nullopt;
    return *e;
}

std::optional<SavedServer> selectedLoginNode() { return selectedLoginNode(loadStore()); }

void pruneImportedNodes() {
    (void)modifyStore([](Store& s) -> Result<bool> {
        const auto loginBacked = [](const SavedServer& e) { return e.loginBacked(); };
        if (std::none_of(s.Servers.begin(), s.Servers.end(), loginBacked)) return false;
        const auto removed = std::erase_if(s.Servers, [](const SavedServer& e) { return !e.loginBacked(); });
        if (removed == 0) return false;
        if (findEntry(s, s.Selected) == nullptr) s.Selected = s.Servers.front().ID;
        return true;
    });
}

bool updateSelectedBandwidth(std::int64_t mbps) {
    if (mbps <= 0) return false;
    bool changed = false;
    const Status saved = modifyStore([&](Store& s) -> Result<bool> {
        SavedServer* e = findEntry(s, s.Selected);
        if (e == nullptr || e->profile.Bandwidth == mbps) return false;
        e->profile.Bandwidth = mbps;
        changed = true;
        return true;
    });
    // A bandwidth that did not reach the file changes nothing for the engine.
    return changed && saved.ok();
}

Status selectServer(const std::string& id) {
    return modifyStore([&](Store& s) -> Result<bool> {
        if (findEntry(s, id) == nullptr) return notFoundError();
        s.Selected = id;
        return true;
    });
}

Status removeServer(const std::string& id) {
    return modifyStore([&](Store& s) -> Result<bool> {
        std::erase_if(s.Servers, [&](const SavedServer& e) { return e.ID == id; });
        if (s.Selected == id) s.Selected = s.Servers.empty() ? std::string() : s.Servers.front().ID;
        return true;
    });
}

// ---- switches ----

Status setHighSpeed(bool on) {
    return modifyStore([&](Store& s) -> Result<bool> {
        s.NormalSpeed = !on;
        return true;
    });
}

Status setAutoConnect(bool on) {
    return modifyStore([&](Store& s) -> Result<bool> {
        s.NoAutoConnect = !on;
        return true;
    });
}

Status setWidgetEnabled(bool on) {
    return modifyStore([&](Store& s) -> Result<bool> {
        s.WidgetOn = on;
        return true;
    });
}

std::string themeMode() {
    int theme = cachedTheme.load();
    if (theme == themeUnknown) {
        const int stored = loadStore().Theme == "light" ? themeLight : themeDark;
        // A theme set meanwhile wins over what was read before it.
        theme = cachedTheme.compare_exchange_strong(theme, stored) ? stored : theme;
    }
    return theme == themeLight ? "light" : "dark";
}

Status setThemeMode(const std::string& mode) {
    const bool light = mode == "light";
    cachedTheme.store(light ? themeLight : themeDark);
    return modifyStore([&](Store& s) -> Result<bool> {
        s.Theme = light ? "light" : "dark";
        return true;
    });
}

Status setUpdatePub(const std::string& key) {
    return modifyStore([&](Store& s) -> Result<bool> {
        s.UpdatePub = key;
        return true;
    });
}

void setLifetimeTraffic(std::int64_t down, std::int64_t up) {
    (void)modifyStore([&](Store& s) -> Result<bool> {
        s.LifetimeDown = down;
        s.LifetimeUp = up;
        return true;
    });
}

// ---- identifiers ----

std::string newID() { return crypto::hexLower(randomBytesOrFallback(4)); }

std::string deviceID() {
    std::lock_guard guard(deviceIDMutex);
    if (!cachedDeviceID) cachedDeviceID = readOrCreateDeviceID();
    return *cachedDeviceID;
}

void resetProcessCaches() {
    cachedTheme.store(themeUnknown);
    std::lock_guard guard(deviceIDMutex);
    cachedDeviceID.reset();
}

}  // namespace vpn
