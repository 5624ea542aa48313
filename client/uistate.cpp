/*
 * Builds the "/api/state" answer. stateSnapshot reads the manager's flags, the store once, the
 * traffic speeds and address, the lifetime totals and the manager's snapshots, then assembles them
 * into one object with keys in byte order. serverList turns the store's entries into the node list
 * with the selected id. In mock mode handleState returns a fixed sample instead, with its start
 * time relative to the context's clock.
 */
#include "uistate.h"

#include <cmath>

#include "buildinfo.h"
#include "common/text.h"
#include "publicip.h"
#include "serve.h"
#include "singbox.h"
#include "status.h"
#include "store.h"
#include "traffic.h"

namespace vpn::ui {
namespace {

using Clock = std::chrono::system_clock;

// Speeds are averages and may carry a fraction; a whole number is written
// without one, as the page and earlier clients expect (655360, not 655360.0).
json::Ordered number(double v) {
    // 655360.0 becomes the integer 655360, while 4928307.2, NaN and infinities stay doubles; the
    // 9e15 bound lies below 2^53, so every value cast is an exact integer within int64 range.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e15) return static_cast<std::int64_t>(v);
    return v;
}

// Start times are sent as RFC 3339 text.
std::string sinceText(Clock::time_point t) { return text::formatRFC3339(t); }

json::Ordered membership(const StatusSnapshot& st, bool freeAll, const liveTraffic::Speeds& sp) {
    // sortedObject orders the keys, so their order in this list does not matter.
    return sortedObject({{"have", st.have},
                         {"plan", st.plan},
                         {"expiry", st.expiry},
                         {"expired", st.expired},
                         {"hourlyMB", st.hourlyMB},
                         {"hourUsedMB", st.hourUsedMB},
                         {"overHourly", st.overHourly},
                         {"freeAll", freeAll},
                         {"hourResetAt", st.hourReset},
                         {"hourResetSec", st.hourResetSec},
                         {"usedBytes", st.usedBytes},
                         {"quotaBytes", st.quotaBytes},
                         {"sessDown", sp.sessDown},
                         {"sessUp", sp.sessUp}});
}

json::Ordered noticesValue(const std::optional<std::vector<clientNotice>>& notices) {
    // null when no list is known, an empty array when the known list is empty, so the page can
    // tell the two apart.
    if (!notices) return nullptr;
    json::Ordered list = json::Ordered::array();
    for (const auto& n : *notices) list.push_back(noticeToJson(n));
    return list;
}

json::Ordered devicesValue(const std::optional<std::vector<deviceInfo>>& devices) {
    if (!devices) return nullptr;
    json::Ordered list = json::Ordered::array();
    for (const auto& d : *devices) list.push_back(deviceToJson(d));
    return list;
}

json::Ordered mockServer(const char* id, const std::string& name, const std::string& server, bool selected) {
    return sortedObject({{"id", id}, {"name", name}, {"server", server}, {"selected", selected}});
}

}  // namespace

std::pair<json::Ordered, std::string> serverList(const Store& store) {
    json::Ordered list = json::Ordered::array();
    for (const auto& e : store.Servers) {
        // Entries without a username are left out, yet the selected id is still returned even when
        // its entry was skipped.
        if (e.Username.empty()) continue;
        list.push_back(sortedObject({{"id", e.ID},
                                     {"name", e.Username},
                                     {"server", e.profile.Server},
                                     {"user", e.Username},
                                     {"selected", e.ID == store.Selected}}));
    }
    return {std::move(list), store.Selected};
}


json::Ordered stateSnapshot(const UiContext& ctx) {
    manager& mgr = ctx.session.mgr;
    const bool connected = mgr.connected();
    const bool reconnecting = mgr.reconnecting();
    // One read of the store serves every key that comes from it.
    const Store store = loadStore();
    // The node list and the selection come from the same store read as every other store-derived
    // key.
    auto [servers, selected] = serverList(store);
    const bool dropped = mgr.takeDropped();
    const liveTraffic::Speeds speeds = ctx.session.traffic.speeds();

    const SavedServer* entry = selectedEntry(store);
    // The node name is the entry's username, else its profile name, and empty with no selected
    // entry.
    const std::string node = entry == nullptr ? "" : (!entry->Username.empty() ? entry->Username : entry->profile.Name);
    const std::string serverAddr = entry == nullptr ? "" : entry->profile.Server;
    // decoyIP is asked only when the selected entry has a server address.
    const std::string decoy = serverAddr.empty() ? "" : decoyIP(serverAddr);

    const liveTraffic::Address address = ctx.session.traffic.address();
    std::string exitIP = address.publicIP;
    // since is sent only while connected and the address record has a start time; otherwise it is
    // empty.
    const std::string since = connected && address.since ? sinceText(*address.since) : "";
    // While connected through a selected server the exit address shown is the decoy, not the
    // traffic record's public IP.
    if (connected && !serverAddr.empty()) exitIP = decoy;
    // The transport label is asked only while connected, as the context requires.
    const std::string netMode = connected ? ctx.netMode() : "";

    const lifeAcc::Totals life = ctx.session.life.snapshot();
    const DisconnectNotice dc = mgr.disconnectNotice();
    const StatusSnapshot status = mgr.statusSnapshot();
    const DeviceSnapshot devices = mgr.deviceSnapshot();
    // loggedIn needs a selected entry that is login-backed; any other entry counts as signed out.
    const bool loggedIn = entry != nullptr && entry->loginBacked();
    const bool startup = ctx.startupEnabled();
    const std::string notice = mgr.takeNotice();
    const bool freeAll = mgr.freeAllSnapshot();
    const auto notices = mgr.noticesSnapshot();
    const OtaPushSnapshot ota = mgr.otaPushSnapshot();

    // Live speeds read 0 when not connected, while the session and lifetime totals are always
    // sent; disconnect and otaPush are nested objects with sorted keys too.
    return sortedObject({
        {"connected", connected},
        {"reconnecting", reconnecting},
        {"loggedIn", loggedIn},
        {"highSpeed", !store.NormalSpeed},
        {"netMode", netMode},
        {"autoConnect", !store.NoAutoConnect},
        {"startup", startup},
        {"hasProfile", !store.Servers.empty()},
        {"node", node},
        {"serverIP", decoy},
        {"exitIP", exitIP},
        {"downSpeed", number(connected ? speeds.downSpeed : 0)},
        {"upSpeed", number(connected ? speeds.upSpeed : 0)},
        {"downTotal", speeds.sessDown},
        {"upTotal", speeds.sessUp},
        {"since", since},
        {"servers", std::move(servers)},
        {"selected", selected},
        {"dropped", dropped},
        {"notice", notice},
        {"version", build::kVersion},
        {"lifeDown", life.down},
        {"lifeUp", life.up},
        {"widget", store.WidgetOn},
        {"disconnect",
         sortedObject({{"msg", dc.msg}, {"reconnectable", dc.reconnectable}, {"upgradeable", dc.upgradeable}})},
        {"membership", membership(status, freeAll, speeds)},
        {"notices", noticesValue(notices)},
        {"deviceLimit", devices.deviceLimit},
        {"devices", devicesValue(devices.devices)},
        {"deviceMax", devices.deviceMax},
        {"otaPush", sortedObject({{"version", ota.version}, {"pin", ota.pin}, {"floor", ota.floor}})},
    });
}

// A fixed sample state for the page; only since depends on the time given, 23 minutes before now.
json::Ordered mockSnapshot(Clock::time_point now) {
    const std::string tokyo = "东京 · 高速";
    return sortedObject({
        {"connected", true},
        {"hasProfile", true},
        {"node", tokyo},
        {"serverIP", "104.28.6.19"},
        {"exitIP", "104.28.6.19"},
        {"downSpeed", 4928307.2},
        {"upSpeed", 655360},
        {"downTotal", 333447168},
        {"upTotal", 12582912},
        {"since", sinceText(now - std::chrono::minutes(23))},
        {"dropped", false},
        {"selected", "a1"},
        {"version", build::kVersion},
        {"servers", json::Ordered::array({mockServer("a1", tokyo, build::kWebHost, true),
                                          mockServer("b2", "香港 · 中转", "45.32.11.9", false),
                                          mockServer("c3", "新加坡 · 备用", "139.180.1.2", false)})},
    });
}

void handleState(const UiContext& ctx, const Request&, Response& res) {
    // mockMode switches the whole answer to the sample, using the context's clock so tests can fix
    // the time.
    if (mockMode) return writeJSONc(res, mockSnapshot(ctx.now()));
    writeJSONc(res, stateSnapshot(ctx));
}

}  // namespace vpn::ui
