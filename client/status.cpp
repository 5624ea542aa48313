/*
 * Decodes the account service's status and notice replies into clientStatus and clientNotice
 * records with a json::Reader, then builds the messages that decide whether a connection may start
 * or must end. Each decoder fills every field through the same reader and checks firstError once
 * at the end. The message methods build on each other: blockMessage first, then
 * deviceLimitMessage, then hourlyMessage. dropMessage adds a kick check before the allowance.
 * Notices and devices are turned back into ordered JSON for the page.
 */
#include "status.h"

#include <fmt/format.h>

namespace vpn {
namespace {

// Bytes per GiB, used to scale QuotaBytes: 53687091200 bytes prints as 50 GB.
constexpr double kGiB = 1073741824.0;
// Used when a device-limit status carries DeviceMax 0, so a missing maximum still reads as a
// number.
constexpr std::int64_t kDefaultDeviceMax = 5;

std::optional<Error> deviceFromJson(const json::Ordered& v, deviceInfo& out) {
    json::Reader r(v, "deviceInfo");
    r.field("id", out.ID);
    r.field("platform", out.Platform);
    r.field("version", out.Version);
    r.field("ip", out.IP);
    r.field("current", out.Current);
    r.field("idleSec", out.IdleSec);
    return r.firstError();
}

std::optional<Error> noticeFromJson(const json::Ordered& v, clientNotice& out) {
    json::Reader r(v, "clientNotice");
    r.field("id", out.ID);
    r.field("kind", out.Kind);
    r.field("title", out.Title);
    r.field("body", out.Body);
    r.field("ts", out.TS);
    return r.firstError();
}

// A JSON list of records; null or absent gives none.
template <class T, class Decode>
std::optional<std::vector<T>> listField(json::Reader& r, std::string_view key, std::string_view typeName,
                                        Decode decode) {
    const json::Ordered* list = r.member(key);
    // An absent key and an explicit null both give nullopt, while an empty array gives an empty
    // vector.
    if (list == nullptr || list->is_null()) return std::nullopt;
    // A non-array is recorded as a type error in the reader, and the caller sees it through
    // firstError.
    if (!list->is_array()) {
        r.typeError(key, *list, typeName);
        return std::nullopt;
    }
    std::vector<T> out;
    for (const auto& item : *list) {
        T one;
        // A null element stays a default record, so the list keeps the reply's length. Each
        // element's decode error is handed to the reader.
        if (!item.is_null()) r.adopt(decode(item, one));
        out.push_back(std::move(one));
    }
    return out;
}

void statusFlags(json::Reader& r, clientStatus& s) {
    r.field("banned", s.Banned);
    r.field("kicked", s.Kicked);
    r.field("enabled", s.Enabled);
    r.field("expired", s.Expired);
    r.field("overQuota", s.OverQuota);
    r.field("freeAll", s.FreeAll);
    r.field("overHourly", s.OverHourly);
    r.field("deviceLimit", s.DeviceLimit);
}

void statusFigures(json::Reader& r, clientStatus& s) {
    r.field("bandwidth", s.Bandwidth);
    r.field("plan", s.Plan);
    r.field("expiry", s.Expiry);
    r.field("bootID", s.BootID);
    r.field("hourlyMB", s.HourlyMB);
    r.field("hourUsedMB", s.HourUsedMB);
    r.field("hourResetAt", s.HourResetAt);
    r.field("hourResetSec", s.HourResetSec);
    r.field("usedBytes", s.UsedBytes);
    r.field("quotaBytes", s.QuotaBytes);
    r.field("deviceMax", s.DeviceMax);
    r.field("otaVersion", s.OtaVersion);
    r.field("otaPin", s.OtaPin);
    r.field("otaFloor", s.OtaFloor);
}

}  // namespace

std::string clientStatus::blockMessage() const {
    if (Banned) return "此设备已被管理员踢下线（IP 已封禁），无法重连，请联系管理员解除";
    if (!Enabled) return "账号已被管理员停用或删除，请联系管理员";
    return {};
}

std::string clientStatus::deviceLimitMessage() const {
    if (!DeviceLimit) return {};
    // A DeviceMax of 0 is shown as 5.
    return fmt::format("此账号已在 {} 台设备上登录使用，已达上限。请先退出其中一台设备，再在本设备使用。",
                       DeviceMax == 0 ? kDefaultDeviceMax : DeviceMax);
}

std::string clientStatus::hourlyMessage() const {
    // An empty plan falls back to a fixed label.
    const std::string label = Plan.empty() ? "免费会员" : Plan;
    // The monthly limit is checked before the hourly one, so only one of the two messages appears.
    if (OverQuota) {
        return fmt::format("本月总流量已用完（{} · 共 {:.0f} GB）。升级会员立即提升额度，或次月自动恢复。", label,
                           static_cast<double>(QuotaBytes) / kGiB);
    }
    if (OverHourly) {
        // Rounds the seconds up to whole minutes, never below one. 61 s gives 2, and 0 or negative
        // values give 1.
        const std::int64_t minutes = std::max<std::int64_t>(1, (HourResetSec + 59) / 60);
        return fmt::format("本小时流量已用尽（{} · 每小时 {} MB）。约 {} 分钟后自动恢复，或升级会员提升额度与速度。",
                           label, HourlyMB, minutes);
    }
    return {};
}

std::string clientStatus::dropMessage() const {
    if (auto m = blockMessage(); !m.empty()) return m;
    if (auto m = deviceLimitMessage(); !m.empty()) return m;
    // The first non-empty reason wins, in this order: block, device limit, kick, allowance.
    if (Kicked) return "连接已被管理员断开，如有疑问请联系管理员";
    return hourlyMessage();
}

std::string clientStatus::connectBlockMessage() const {
    if (auto m = blockMessage(); !m.empty()) return m;
    if (auto m = deviceLimitMessage(); !m.empty()) return m;
    return hourlyMessage();
}

Result<clientStatus> decodeClientStatus(std::string_view body) {
    auto doc = json::parse(body);
    // A parse failure is returned unchanged, before any field is read.
    if (!doc) return doc.error();
    clientStatus s;
    json::Reader r(*doc, "clientStatus");
    statusFlags(r, s);
    statusFigures(r, s);
    s.Devices = listField<deviceInfo>(r, "devices", "[]deviceInfo", deviceFromJson);
    // Any field or device error fails the whole decode, and the partly filled status is dropped.
    if (r.firstError()) return *r.firstError();
    return s;
}

Result<std::vector<clientNotice>> decodeNotices(std::string_view body) {
    auto doc = json::parse(body);
    if (!doc) return doc.error();
    json::Reader r(*doc, "noticesReply");
    auto list = listField<clientNotice>(r, "notices", "[]clientNotice", noticeFromJson);
    if (r.firstError()) return *r.firstError();
    // Missing or null notices become an empty list, whereas a missing device list stays nullopt.
    return list.value_or(std::vector<clientNotice>{});
}

json::Ordered noticeToJson(const clientNotice& n) {
    // Keys match the names the decoders read, so an encoded record decodes back to an equal one.
    return {{"id", n.ID}, {"kind", n.Kind}, {"title", n.Title}, {"body", n.Body}, {"ts", n.TS}};
}

json::Ordered deviceToJson(const deviceInfo& d) {
    return {{"id", d.ID}, {"platform", d.Platform}, {"version", d.Version},
            {"ip", d.IP}, {"current", d.Current},   {"idleSec", d.IdleSec}};
}

}  // namespace vpn
