/*
 * Tests the settings store kept in `servers.json` under the data directory. It covers loading, the
 * exact bytes written, lenient decoding, one-time migration from `profile.json`, and adding,
 * replacing, removing and selecting servers. It also covers the per-process caches for the theme
 * and device ID, and the protected form of saved passwords. Each `StoreTest` runs in a fresh
 * scratch data directory and clears process caches before and after, because cached values would
 * otherwise leak between tests. Most tests write the file by hand, make one store call, and then
 * check `loadStore` or the raw file bytes.
 */
#include "store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "common/text.h"
#include "paths.h"
#include "platform/protect.h"
#include "support/scratch.h"

using namespace vpn;
namespace fs = std::filesystem;

namespace {

unsigned modeOf(const std::string& path) {
    struct stat st {};
    // Only the permission bits are returned. When `stat` fails, 0xFFFF is returned, so a missing
    // path never matches an expected mode.
    if (::stat(path.c_str(), &st) != 0) return 0xFFFF;
    return st.st_mode & 07777;
}

Profile node(const std::string& server, const std::string& uuid, const std::string& name = "") {
    Profile p;
    p.Server = server;
    p.UUID = uuid;
    p.Name = name;
    return p;
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { resetProcessCaches(); }
    void TearDown() override { resetProcessCaches(); }

    std::string storeFile() const { return scratch.dataDir() + "/servers.json"; }
    std::string storeBytes() const { return test::readFile(storeFile()); }
    void writeStoreBytes(const std::string& text) const { test::writeFile(storeFile(), text); }

    // Entries "a", "b", "c" with "b" login-backed and `selected` chosen.
    void writeThree(const std::string& selected) const {
        // Entry "b" has a server address and a username, which makes it login-backed. "a" and "c"
        // are imported nodes.
        Store s;
        s.Selected = selected;
        s.serversNull = false;
        s.Servers = {{"a", "", "", "", node("a.example", "u1")},
                     {"b", "svc.example", "bob", "", node("b.example", "u2")},
                     {"c", "", "", "", node("c.example", "u3")}};
        writeStoreBytes(encodeStoreFile(s));
    }

    // Entry IDs in the order they are stored in the file.
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& e : loadStore().Servers) out.push_back(e.ID);
        return out;
    }

    test::ScratchDataDir scratch;
};

// A store that touches every omission rule and the HTML escapes; its file is
// written out by hand below.
Store knownStore() {
    // Profile 1 fills the connection fields and leaves the update, limit and CDN fields empty.
    // Profile 2 does the reverse. The file below therefore shows which keys are written even when
    // zero and which are left out.
    Store s;
    s.Selected = "0a1b2c3d";
    s.serversNull = false;
    Profile p1 = node("jp.example.net", "uuid-1", "Tokyo <A&B>");
    p1.V = 1;
    p1.SNI = "www.example.com";
    p1.RealityPublic = "pubkey";
    p1.ShortID = "ab12";
    p1.VlessPort = 443;
    p1.Hy2Port = 8443;
    p1.Hy2Password = "h2";
    p1.ObfsPassword = "ob";
    p1.Backups = {"b1.example.net", "10.0.0.2"};
    p1.Bandwidth = 100;
    p1.Hy2Ports = {20000, 20001};
    Profile p2 = node("h2.example.org", "");
    p2.UpdatePort = 9443;
    p2.UpdatePub = "key";
    p2.LimitUp = 10;
    p2.LimitDown = 20;
    p2.CDNHost = "cdn.example";
    p2.WsPath = "/ws?a=1&b=2";
    p2.WsPublicPort = 8080;
    s.Servers = {{"0a1b2c3d", "", "", "", p1}, {"ffff0000", "svc.example.org", "alice", "", p2}};
    s.LegacyHighSpeed = false;
    s.NoAutoConnect = true;
    s.LifetimeDown = 1234567890123;
    s.Theme = "light";
    return s;
}

constexpr const char* kKnownStoreFile = R"({
  "selected": "0a1b2c3d",
  "servers": [
    {
      "id": "0a1b2c3d",
      "server_addr": "",
      "username": "",
      "password": "",
      "profile": {
        "v": 1,
        "name": "Tokyo \u003cA\u0026B\u003e",
        "server": "jp.example.net",
        "sni": "www.example.com",
        "reality_public": "pubkey",
        "short_id": "ab12",
        "uuid": "uuid-1",
        "vless_port": 443,
        "hy2_port": 8443,
        "hy2_password": "h2",
        "obfs_password": "ob",
        "backups": [
          "b1.example.net",
          "10.0.0.2"
        ],
        "bandwidth": 100,
        "hy2_ports": [
          20000,
          20001
        ]
      }
    },
    {
      "id": "ffff0000",
      "server_addr": "svc.example.org",
      "username": "alice",
      "password": "",
      "profile": {
        "v": 0,
        "name": "",
        "server": "h2.example.org",
        "sni": "",
        "reality_public": "",
        "short_id": "",
        "uuid": "",
        "vless_port": 0,
        "hy2_port": 0,
        "hy2_password": "",
        "obfs_password": "",
        "update_port": 9443,
        "update_pub": "key",
        "limit_up": 10,
        "limit_down": 20,
        "cdn_host": "cdn.example",
        "ws_path": "/ws?a=1\u0026b=2",
        "ws_public_port": 8080
      }
    }
  ],
  "high_speed": false,
  "no_auto_connect": true,
  "lifetime_down": 1234567890123,
  "theme": "light"
})";

}  // namespace

TEST_F(StoreTest, NoDataFolderGivesEmptyStoreAndFirstSwitchWritesIt) {
    const Store s = loadStore();
    EXPECT_EQ(s.Selected, "");
    EXPECT_TRUE(s.Servers.empty());
    EXPECT_FALSE(fs::exists(scratch.dataDir()));  // reading creates nothing

    auto p = loadProfile();
    ASSERT_FALSE(p);
    // A missing profile is reported as not-found, with the fixed text "file does not exist".
    EXPECT_EQ(p.error().text, "file does not exist");
    EXPECT_TRUE(p.error().isNotFound());

    ASSERT_TRUE(setHighSpeed(false));
    // Turning high speed off is stored as `normal_speed: true`. A fresh store writes `servers` as
    // null. The directory is created 0700 and the file 0600.
    EXPECT_EQ(storeBytes(), "{\n  \"selected\": \"\",\n  \"servers\": null,\n  \"normal_speed\": true\n}");
    EXPECT_EQ(modeOf(scratch.dataDir()), 0700u);
    EXPECT_EQ(modeOf(storeFile()), 0600u);
}

TEST_F(StoreTest, FileBytesFollowFieldOrderOmissionsAndEscapes) {
    ASSERT_TRUE(saveStore(knownStore()));
    EXPECT_EQ(storeBytes(), kKnownStoreFile);
    // The written bytes decode back to an equal store, so the encoding loses nothing.
    EXPECT_EQ(decodeStoreFile(kKnownStoreFile), knownStore());
}

// Keys match regardless of case. A wrongly typed field falls back to its default, while its
// siblings are kept. `"yes"` does not count as true, and 1.5 is not taken as an integer. The
// non-object list element 5 becomes an empty entry rather than being dropped.
TEST_F(StoreTest, DecodingFoldsKeyCaseAndSkipsOnlyWrongTypedFields) {
    const Store s = decodeStoreFile(R"({
      "SELECTED": "x1", "Widget_On": "yes", "lifetime_down": 5, "lifetime_up": 1.5,
      "high_speed": true, "unknown": {"a": 1},
      "servers": [{"ID": "x1", "Username": 7, "password": "pw",
                   "Profile": {"Server": "h.example", "vless_port": "443", "hy2_port": 8443,
                               "backups": "one", "hy2_ports": [1, 2]}},
                  5]})");
    EXPECT_EQ(s.Selected, "x1");
    EXPECT_FALSE(s.WidgetOn);
    EXPECT_EQ(s.LifetimeDown, 5);
    EXPECT_EQ(s.LifetimeUp, 0);
    EXPECT_EQ(s.LegacyHighSpeed, std::optional<bool>(true));
    ASSERT_EQ(s.Servers.size(), 2u);
    const SavedServer& e = s.Servers[0];
    EXPECT_EQ(e.ID, "x1");
    EXPECT_EQ(e.Username, "");
    EXPECT_EQ(e.Password, "pw");
    EXPECT_EQ(e.profile.Server, "h.example");
    EXPECT_EQ(e.profile.VlessPort, 0);
    EXPECT_EQ(e.profile.Hy2Port, 8443);
    EXPECT_TRUE(e.profile.Backups.empty());
    EXPECT_EQ(e.profile.Hy2Ports, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(s.Servers[1], SavedServer{});

    // Invalid JSON, or a top level that is not an object, yields an empty store.
    EXPECT_EQ(decodeStoreFile("{\"selected\": \"x\""), Store{});  // not valid JSON
    EXPECT_EQ(decodeStoreFile("[1, 2]"), Store{});
    EXPECT_TRUE(decodeStoreFile("{\"servers\": []}").Servers.empty());
    // An explicit empty list is kept apart from null, so it is written back as `[]`.
    EXPECT_FALSE(decodeStoreFile("{\"servers\": []}").serversNull);  // written back as []
}

TEST_F(StoreTest, DecodeProfileReportsTheFirstWrongType) {
    // Unlike `decodeStoreFile`, `decodeProfile` is strict. It fails on the first wrongly typed
    // field (`vless_port` here, before `hy2_port`) with that message, while unknown keys are still
    // ignored.
    auto bad = decodeProfile(R"({"server": "h", "vless_port": "443", "hy2_port": "x"})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text, "json: cannot unmarshal string into field Profile.vless_port of type int");
    auto good = decodeProfile(R"({"Server": "h", "UUID": "u", "extra": true})");
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, node("h", "u"));
}

TEST_F(StoreTest, LegacyProfileIsMigratedOnceAndKept) {
    const std::string legacy = R"({"server": "old.example", "uuid": "u-old", "name": "Old"})";
    test::writeFile(scratch.dataDir() + "/profile.json", legacy);

    const Store s = loadStore();
    ASSERT_EQ(s.Servers.size(), 1u);
    const SavedServer& e = s.Servers[0];
    // The migrated entry gets a fresh 8-digit lowercase hex ID and becomes the selection.
    // `profile.json` is left untouched, and `servers.json` is written.
    EXPECT_TRUE(std::regex_match(e.ID, std::regex("[0-9a-f]{8}")));
    EXPECT_EQ(s.Selected, e.ID);
    EXPECT_EQ(e.ServerAddr + e.Username + e.Password, "");
    EXPECT_EQ(e.profile, node("old.example", "u-old", "Old"));
    EXPECT_EQ(test::readFile(scratch.dataDir() + "/profile.json"), legacy);
    EXPECT_EQ(decodeStoreFile(storeBytes()), s);

    // servers.json now exists: profile.json is never read again.
    test::writeFile(scratch.dataDir() + "/profile.json", R"({"server": "new.example"})");
    EXPECT_EQ(loadStore(), s);
}

TEST_F(StoreTest, LegacyProfileThatDoesNotQualifyIsIgnored) {
    // A profile with an empty server, a wrongly typed field, or unparseable text is not migrated,
    // and no `servers.json` is created.
    for (const char* legacy : {R"({"server": "", "uuid": "u"})", R"({"server": "h", "vless_port": "x"})", "{oops"}) {
        SCOPED_TRACE(legacy);
        test::writeFile(scratch.dataDir() + "/profile.json", legacy);
        EXPECT_TRUE(loadStore().Servers.empty());
        EXPECT_FALSE(fs::exists(storeFile()));
    }
}

TEST_F(StoreTest, SaveProfileReplacesTheNodeWithSameServerAndUUID) {
    ASSERT_TRUE(saveLogin("svc.example", "bob", "", node("n.example", "u1", "first")));
    const std::string id = loadStore().Servers.at(0).ID;
    // This matches the existing entry on server and UUID, so its ID, username and server address
    // are kept and only the profile changes.
    ASSERT_TRUE(saveProfile(node("n.example", "u1", "renamed")));

    Store s = loadStore();
    ASSERT_EQ(s.Servers.size(), 1u);
    EXPECT_EQ(s.Servers[0].ID, id);
    EXPECT_EQ(s.Servers[0].profile.Name, "renamed");
    EXPECT_EQ(s.Servers[0].Username, "bob");  // the login stays
    EXPECT_EQ(s.Servers[0].ServerAddr, "svc.example");

    // The same server with a different UUID adds a new entry, which becomes the selection but has
    // no login.
    ASSERT_TRUE(saveProfile(node("n.example", "u2", "other user")));
    s = loadStore();
    ASSERT_EQ(s.Servers.size(), 2u);
    EXPECT_EQ(s.Selected, s.Servers[1].ID);
    EXPECT_NE(s.Servers[1].ID, id);
    EXPECT_FALSE(s.Servers[1].loginBacked());
}

// Logins are matched on server address plus username. The same user on two addresses makes two
// entries, and re-saving the first selects it again.
TEST_F(StoreTest, SaveLoginKeysOnServerAddressAndAccount) {
    ASSERT_TRUE(saveLogin("one.example", "bob", "", node("n1", "u")));
    ASSERT_TRUE(saveLogin("two.example", "bob", "", node("n2", "u")));
    Store s = loadStore();
    ASSERT_EQ(s.Servers.size(), 2u);
    EXPECT_EQ(s.Selected, s.Servers[1].ID);
    const std::string firstID = s.Servers[0].ID;

    ASSERT_TRUE(saveLogin("one.example", "bob", "", node("n1-new", "u")));
    s = loadStore();
    ASSERT_EQ(s.Servers.size(), 2u);
    EXPECT_EQ(s.Selected, firstID);
    EXPECT_EQ(s.Servers[0].profile.Server, "n1-new");
}

TEST_F(StoreTest, RemoveServerMovesSelectionToFirstRemaining) {
    writeThree("b");
    // Removing the selected entry moves the selection to the first entry left.
    ASSERT_TRUE(removeServer("b"));
    EXPECT_EQ(loadStore().Selected, "a");
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "c"}));

    ASSERT_TRUE(removeServer("c"));  // not selected: selection stays
    EXPECT_EQ(loadStore().Selected, "a");

    ASSERT_TRUE(removeServer("a"));
    // Removing the last entry clears the selection and writes an empty list rather than null.
    EXPECT_EQ(loadStore().Selected, "");
    EXPECT_NE(storeBytes().find("\"servers\": []"), std::string::npos);

    writeStoreBytes(R"({"selected":"a","servers":[{"id":"a"}]})");
    // An unknown ID is not an error. The compact file is still rewritten in the indented form.
    ASSERT_TRUE(removeServer("nope"));  // no error, and the file is still written
    EXPECT_NE(storeBytes().find("\n  \"selected\": \"a\""), std::string::npos);
}

// With no login-backed entry, pruning leaves the file byte for byte as written.
TEST_F(StoreTest, PruneWithOnlyImportedNodesWritesNothing) {
    const std::string compact = R"({"selected":"a","servers":[{"id":"a"},{"id":"c"}]})";
    writeStoreBytes(compact);
    pruneImportedNodes();
    EXPECT_EQ(storeBytes(), compact);
}

TEST_F(StoreTest, PruneDropsImportedNodesAndReselects) {
    // Imported entries "a" and "c" are dropped, and the selection moves to the login-backed "b".
    writeThree("c");
    pruneImportedNodes();
    EXPECT_EQ(ids(), std::vector<std::string>{"b"});
    EXPECT_EQ(loadStore().Selected, "b");
}

TEST_F(StoreTest, SelectedLoginNodeNeverFallsBack) {
    writeThree("a");  // imported, while "b" is login-backed
    // Only a selected entry that is login-backed is returned. Unlike `loadProfile`, there is no
    // fallback to another entry.
    EXPECT_FALSE(selectedLoginNode());

    writeThree("b");
    auto e = selectedLoginNode();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Username, "bob");

    writeThree("gone");  // names a removed entry
    EXPECT_FALSE(selectedLoginNode());
    // `loadProfile` does fall back: when the selection names a missing entry, it returns the first
    // entry.
    auto p = loadProfile();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Server, "a.example");
}

TEST_F(StoreTest, SelectServerNeedsAnExistingEntry) {
    writeThree("a");
    const std::string before = storeBytes();
    const Status missing = selectServer("zz");
    ASSERT_FALSE(missing);
    // Selecting an unknown ID fails as not-found and leaves the file bytes unchanged.
    EXPECT_TRUE(missing.error().isNotFound());
    EXPECT_EQ(storeBytes(), before);

    ASSERT_TRUE(selectServer("c"));
    EXPECT_EQ(loadStore().Selected, "c");
    EXPECT_EQ(loadProfile()->Server, "c.example");
}

TEST_F(StoreTest, UpdateSelectedBandwidthReportsRealChangesOnly) {
    writeThree("b");
    // Zero and negative bandwidths are ignored. True is returned only when the stored value
    // actually changes.
    EXPECT_FALSE(updateSelectedBandwidth(0));
    EXPECT_FALSE(updateSelectedBandwidth(-5));
    EXPECT_TRUE(updateSelectedBandwidth(200));
    EXPECT_EQ(loadStore().Servers[1].profile.Bandwidth, 200);
    EXPECT_FALSE(updateSelectedBandwidth(200));

    writeThree("gone");
    const std::string before = storeBytes();
    // With no valid selection, nothing is written.
    EXPECT_FALSE(updateSelectedBandwidth(300));
    EXPECT_EQ(storeBytes(), before);
}

TEST_F(StoreTest, ThemeIsLightOnlyWhenExactlyLightAndIsCached) {
    EXPECT_EQ(themeMode(), "dark");  // nothing stored
    // Only the exact string "light" is kept. "Light" is stored as "dark".
    ASSERT_TRUE(setThemeMode("Light"));
    EXPECT_EQ(themeMode(), "dark");
    EXPECT_NE(storeBytes().find("\"theme\": \"dark\""), std::string::npos);

    ASSERT_TRUE(setThemeMode("light"));
    EXPECT_EQ(themeMode(), "light");
    writeStoreBytes(R"({"theme": "dark"})");
    // The theme is read once per process, so a change made to the file directly is not seen until
    // the caches are reset.
    EXPECT_EQ(themeMode(), "light");  // read once per process

    resetProcessCaches();
    EXPECT_EQ(themeMode(), "dark");
}

TEST_F(StoreTest, ShortDeviceIDIsReplacedAndTheIDIsFixedForTheProcess) {
    const std::string file = scratch.dataDir() + "/device-id";
    // "abc" is too short to use, so a new 12-character ID from the URL-safe alphabet is written in
    // its place, with mode 0644.
    test::writeFile(file, "abc");
    const std::string id = deviceID();
    EXPECT_TRUE(std::regex_match(id, std::regex("[A-Za-z0-9_-]{12}"))) << id;
    EXPECT_EQ(test::readFile(file), id);
    EXPECT_EQ(modeOf(file), 0644u);

    test::writeFile(file, "something-else");
    // Once read, the ID is fixed for the process, even if the file changes.
    EXPECT_EQ(deviceID(), id);
}

TEST_F(StoreTest, DeviceIDFileIsTrimmedAndKept) {
    const std::string file = scratch.dataDir() + "/device-id";
    // The surrounding whitespace is trimmed for use, but the file is not rewritten.
    test::writeFile(file, " abcdef\n");
    EXPECT_EQ(deviceID(), "abcdef");
    EXPECT_EQ(test::readFile(file), " abcdef\n");
}

TEST_F(StoreTest, NewIDIsEightLowerHexDigits) {
    const std::string a = newID();
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{8}"))) << a;
    // Two calls in a row give different IDs.
    EXPECT_NE(a, newID());
}

// ---- passwords ----

namespace {

std::string openStoredPassword(const std::string& stored, const std::string& dataDir) {
    // This strips the marker, decodes standard base64, and unprotects the result with the key
    // under the data directory. Each failure returns a bracketed marker, so a mismatch shows which
    // step failed.
    if (!isProtectedPassword(stored)) return "<not protected>";
    auto bytes = text::base64Decode(stored.substr(kProtectedPasswordPrefix.size()), text::B64::std);
    if (!bytes) return "<bad base64>";
    auto plain = platform::unprotectSecret(*bytes, dataDir);
    return plain ? *plain : "<" + plain.error().text + ">";
}

std::string passwordInFile(const std::string& fileText, std::size_t index) {
    return json::parse(fileText).value()["servers"][index]["password"].get<std::string>();
}

}  // namespace

TEST_F(StoreTest, PasswordIsStoredProtected) {
    ASSERT_TRUE(saveLogin("svc.example", "bob", "s3cret<&>", node("n", "u")));
    const std::string file = storeBytes();
    // The plain password must not appear anywhere in the file.
    EXPECT_EQ(file.find("s3cret"), std::string::npos);
    const std::string stored = passwordInFile(file, 0);
    EXPECT_EQ(openStoredPassword(stored, scratch.dataDir()), "s3cret<&>");
    // Protecting creates a `machine-key` file with mode 0600.
    EXPECT_EQ(modeOf(scratch.dataDir() + "/machine-key"), 0600u);

    // A later save writes the protected value back as it is.
    ASSERT_TRUE(setWidgetEnabled(true));
    // A save that does not touch the password writes back the same protected string without
    // protecting it again.
    EXPECT_EQ(passwordInFile(storeBytes(), 0), stored);

    // Single sign-on keeps the password empty.
    ASSERT_TRUE(saveLogin("svc.example", "bob", "", node("n", "u")));
    EXPECT_EQ(passwordInFile(storeBytes(), 0), "");
}

TEST_F(StoreTest, PlainPasswordOfAnOlderFileIsProtectedAtNextSave) {
    writeStoreBytes(R"({"selected": "a", "servers": [
        {"id": "a", "server_addr": "svc", "username": "bob", "password": "legacy-pass"},
        {"id": "b", "server_addr": "svc", "username": "sso", "password": ""}]})");
    // A plain password from an older file is loaded as it stands.
    EXPECT_EQ(loadStore().Servers[0].Password, "legacy-pass");  // accepted as it is

    ASSERT_TRUE(setAutoConnect(false));
    const std::string file = storeBytes();
    EXPECT_EQ(file.find("legacy-pass"), std::string::npos);
    // The next save of any setting writes it in protected form, while the empty password stays
    // empty.
    EXPECT_EQ(openStoredPassword(passwordInFile(file, 0), scratch.dataDir()), "legacy-pass");
    EXPECT_EQ(passwordInFile(file, 1), "");
}

TEST(StorePassword, OnlyWellFormedMarkedValuesCountAsProtected) {
    const std::string body = text::base64Encode(std::string(28, 'x'), text::B64::std);
    // A value counts as protected only with the marker followed by standard base64 of 28 bytes.
    // Text that is not base64, or 27 bytes, does not count.
    EXPECT_TRUE(isProtectedPassword(std::string(kProtectedPasswordPrefix) + body));
    EXPECT_FALSE(isProtectedPassword(body));
    EXPECT_FALSE(isProtectedPassword(std::string(kProtectedPasswordPrefix) + "hunter2"));
    EXPECT_FALSE(isProtectedPassword(std::string(kProtectedPasswordPrefix) +
                                     text::base64Encode(std::string(27, 'x'), text::B64::std)));
}
