// The JSON forms of the store's records: keys in field order, optional keys
// left out when empty, keys matched without regard to case when reading.
#include "store.h"

namespace vpn {
namespace {

// All five keys are always written, even when empty, unlike the optional keys of the store and the
// profile.
json::Ordered savedServerToJson(const SavedServer& e) {
    json::Ordered o = json::Ordered::object();
    o["id"] = e.ID;
    o["server_addr"] = e.ServerAddr;
    o["username"] = e.Username;
    o["password"] = e.Password;
    o["profile"] = profileToJson(e.profile);
    return o;
}

json::Ordered serversToJson(const Store& s) {
    // Once decoding has seen an array, serversNull is false, so an empty list is then written as
    // [] and a load followed by a save gives back the same bytes.
    if (s.serversNull && s.Servers.empty()) return nullptr;
    json::Ordered list = json::Ordered::array();
    for (const auto& e : s.Servers) list.push_back(savedServerToJson(e));
    return list;
}

// Selected and servers are always written; every other key is written only when it differs from
// its default, so a store of defaults encodes as just those two keys.
json::Ordered storeToJson(const Store& s) {
    json::Ordered o = json::Ordered::object();
    o["selected"] = s.Selected;
    o["servers"] = serversToJson(s);
    if (!s.UpdatePub.empty()) o["update_pub"] = s.UpdatePub;
    if (s.NormalSpeed) o["normal_speed"] = true;
    // Written whenever it holds a value, false included, so a high_speed read from an older file
    // survives a save unchanged.
    if (s.LegacyHighSpeed) o["high_speed"] = *s.LegacyHighSpeed;
    if (s.NoAutoConnect) o["no_auto_connect"] = true;
    if (s.WidgetOn) o["widget_on"] = true;
    if (s.LifetimeDown != 0) o["lifetime_down"] = s.LifetimeDown;
    if (s.LifetimeUp != 0) o["lifetime_up"] = s.LifetimeUp;
    if (!s.Theme.empty()) o["theme"] = s.Theme;
    return o;
}

// A member that is absent or null leaves the target as it is.
const json::Ordered* presentMember(const json::Reader& r, std::string_view key) {
    // Treating null like an absent key means "servers": null or "profile": null keeps the defaults
    // instead of raising a type error.
    const json::Ordered* v = r.member(key);
    return v == nullptr || v->is_null() ? nullptr : v;
}

std::optional<Error> savedServerFromJson(const json::Ordered& v, SavedServer& out) {
    json::Reader r(v, "SavedServer");
    r.field("id", out.ID);
    r.field("server_addr", out.ServerAddr);
    r.field("username", out.Username);
    r.field("password", out.Password);
    // The profile's error is adopted into this reader, so firstError reports the earliest error
    // among the entry's own fields and the profile's.
    if (const json::Ordered* p = presentMember(r, "profile")) r.adopt(profileFromJson(*p, out.profile));
    return r.firstError();
}

void serversFromJson(json::Reader& r, Store& out) {
    const json::Ordered* list = presentMember(r, "servers");
    if (list == nullptr) return;
    // A value that is not an array records a type error and leaves Servers and serversNull
    // untouched, so the store keeps its empty list that encodes as null.
    if (!list->is_array()) {
        r.typeError("servers", *list, "[]SavedServer");
        return;
    }
    out.serversNull = false;
    out.Servers.clear();
    for (const auto& item : *list) {
        SavedServer e;
        // A null item becomes a default SavedServer kept in its place, so the list keeps its
        // length and order.
        if (!item.is_null()) r.adopt(savedServerFromJson(item, e));
        out.Servers.push_back(std::move(e));
    }
}

// Errors gathered in r are never returned: decodeStoreFile keeps every field that did decode, and
// only the mistyped ones stay at their defaults.
void storeFromJson(const json::Ordered& v, Store& out) {
    json::Reader r(v, "Store");
    r.field("selected", out.Selected);
    serversFromJson(r, out);
    r.field("update_pub", out.UpdatePub);
    r.field("normal_speed", out.NormalSpeed);
    r.field("high_speed", out.LegacyHighSpeed);
    r.field("no_auto_connect", out.NoAutoConnect);
    r.field("widget_on", out.WidgetOn);
    r.field("lifetime_down", out.LifetimeDown);
    r.field("lifetime_up", out.LifetimeUp);
    r.field("theme", out.Theme);
}

}  // namespace

json::Ordered profileToJson(const Profile& p) {
    json::Ordered o = json::Ordered::object();
    o["v"] = p.V;
    o["name"] = p.Name;
    o["server"] = p.Server;
    o["sni"] = p.SNI;
    o["reality_public"] = p.RealityPublic;
    o["short_id"] = p.ShortID;
    o["uuid"] = p.UUID;
    o["vless_port"] = p.VlessPort;
    o["hy2_port"] = p.Hy2Port;
    o["hy2_password"] = p.Hy2Password;
    o["obfs_password"] = p.ObfsPassword;
    // Optional keys are left out when zero or empty; on reading, their absence leaves the
    // defaults, so encoding and decoding give back the same Profile.
    if (p.UpdatePort != 0) o["update_port"] = p.UpdatePort;
    if (!p.UpdatePub.empty()) o["update_pub"] = p.UpdatePub;
    if (p.LimitUp != 0) o["limit_up"] = p.LimitUp;
    if (p.LimitDown != 0) o["limit_down"] = p.LimitDown;
    if (!p.Backups.empty()) o["backups"] = p.Backups;
    if (p.Bandwidth != 0) o["bandwidth"] = p.Bandwidth;
    if (!p.Hy2Ports.empty()) o["hy2_ports"] = p.Hy2Ports;
    if (!p.CDNHost.empty()) o["cdn_host"] = p.CDNHost;
    if (!p.WsPath.empty()) o["ws_path"] = p.WsPath;
    if (p.WsPublicPort != 0) o["ws_public_port"] = p.WsPublicPort;
    return o;
}

std::optional<Error> profileFromJson(const json::Ordered& v, Profile& out) {
    json::Reader r(v, "Profile");
    r.field("v", out.V);
    r.field("name", out.Name);
    r.field("server", out.Server);
    r.field("sni", out.SNI);
    r.field("reality_public", out.RealityPublic);
    r.field("short_id", out.ShortID);
    r.field("uuid", out.UUID);
    r.field("vless_port", out.VlessPort);
    r.field("hy2_port", out.Hy2Port);
    r.field("hy2_password", out.Hy2Password);
    r.field("obfs_password", out.ObfsPassword);
    r.field("update_port", out.UpdatePort);
    r.field("update_pub", out.UpdatePub);
    r.field("limit_up", out.LimitUp);
    r.field("limit_down", out.LimitDown);
    r.field("backups", out.Backups);
    r.field("bandwidth", out.Bandwidth);
    r.field("hy2_ports", out.Hy2Ports);
    r.field("cdn_host", out.CDNHost);
    r.field("ws_path", out.WsPath);
    r.field("ws_public_port", out.WsPublicPort);
    return r.firstError();
}

// Either the parse error or the first field error is returned, and the partly filled profile is
// discarded.
Result<Profile> decodeProfile(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return doc.error();
    Profile p;
    if (auto err = profileFromJson(*doc, p)) return *err;
    return p;
}

std::string encodeStoreFile(const Store& s) { return json::encodeIndented(storeToJson(s)); }

Store decodeStoreFile(std::string_view text) {
    Store s;
    // When parsing fails the default Store is returned, with serversNull set, so it encodes its
    // servers as null.
    if (auto doc = json::parse(text)) storeFromJson(*doc, s);
    return s;
}

}  // namespace vpn
