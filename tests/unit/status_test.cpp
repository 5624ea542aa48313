// Account status: the sentences that allow, refuse or end a connection, the
// reply's decoding, and the service calls' addresses and errors.
#include "status.h"

#include <gtest/gtest.h>

#include "accountcalls.h"
#include "buildinfo.h"
#include "singbox.h"
#include "store.h"
#include "support/env.h"
#include "support/scratch.h"
#include "support/scripted_http.h"
#include "uilang.h"

using namespace vpn;

namespace {

// These are the exact texts the status messages must produce, byte for byte: a banned device, a
// disabled or deleted account, and a kick by an administrator.
const std::string kBan = "此设备已被管理员踢下线（IP 已封禁），无法重连，请联系管理员解除";
const std::string kDisabled = "账号已被管理员停用或删除，请联系管理员";
const std::string kKick = "连接已被管理员断开，如有疑问请联系管理员";

// The baseline for most cases: only `Enabled` is set, and every other field keeps its default.
clientStatus enabled() {
    clientStatus s;
    s.Enabled = true;
    return s;
}

}  // namespace

// For each status, the case gives the expected output of `blockMessage`, `dropMessage` and
// `connectBlockMessage`, where an empty string means no message. Ban and disabled fill all three.
// Kick alone only drops. Device limit and quota cases drop and refuse to connect, but do not
// block.
TEST(StatusMessages, TableOfCases) {
    struct Case {
        const char* name;
        clientStatus st;
        std::string block;
        std::string drop;
        std::string connectBlock;
    };
    std::vector<Case> cases;
    {
        auto s = enabled();
        cases.push_back({"nothing wrong", s, "", "", ""});
    }
    {
        auto s = enabled();
        s.Banned = true;
        s.DeviceLimit = true;
        s.DeviceMax = 3;
        // A ban outranks the device limit set on the same status.
        cases.push_back({"ban with device limit", s, kBan, kBan, kBan});
    }
    {
        // A default status has `Enabled` false, which is read as a disabled or deleted account.
        clientStatus s;  // enabled absent: disabled or deleted
        cases.push_back({"disabled", s, kDisabled, kDisabled, kDisabled});
    }
    {
        auto s = enabled();
        s.DeviceLimit = true;
        const std::string m = "此账号已在 5 台设备上登录使用，已达上限。请先退出其中一台设备，再在本设备使用。";
        // `DeviceMax` is left at 0, yet the message names 5 devices, so a zero maximum is shown as
        // 5.
        cases.push_back({"zero device maximum", s, "", m, m});
    }
    {
        auto s = enabled();
        s.DeviceLimit = true;
        s.DeviceMax = 2;
        s.Kicked = true;
        const std::string m = "此账号已在 2 台设备上登录使用，已达上限。请先退出其中一台设备，再在本设备使用。";
        // With both flags set, the device-limit text is chosen over the kick text.
        cases.push_back({"device limit before kick", s, "", m, m});
    }
    {
        auto s = enabled();
        s.Kicked = true;
        cases.push_back({"kick alone", s, "", kKick, ""});
    }
    {
        auto s = enabled();
        s.OverQuota = true;
        s.Plan = "标准版";
        // 100 << 30 bytes is 100 GiB, shown as "100 GB" with the plan name in front.
        s.QuotaBytes = 100LL << 30;
        const std::string m = "本月总流量已用完（标准版 · 共 100 GB）。升级会员立即提升额度，或次月自动恢复。";
        cases.push_back({"monthly at 100 GiB with a plan", s, "", m, m});
    }
    {
        auto s = enabled();
        s.OverQuota = true;
        s.QuotaBytes = 3LL << 29;  // 1.5 GiB
        // 1.5 GiB is shown as 2 GB. With no `Plan`, the default free-member label is used.
        const std::string m = "本月总流量已用完（免费会员 · 共 2 GB）。升级会员立即提升额度，或次月自动恢复。";
        cases.push_back({"monthly at 1.5 GiB without a plan", s, "", m, m});
    }
    {
        auto s = enabled();
        s.OverHourly = true;
        s.HourlyMB = 500;
        // 61 seconds until reset is shown as about 2 minutes, so seconds round up to whole
        // minutes.
        s.HourResetSec = 61;
        const std::string m =
            "本小时流量已用尽（免费会员 · 每小时 500 MB）。约 2 分钟后自动恢复，或升级会员提升额度与速度。";
        cases.push_back({"hourly at 61 s", s, "", m, m});
    }
    // Zero and negative reset times all show 1 minute, so the wait is never shown as less than
    // that.
    for (std::int64_t sec : {0LL, -30LL, -600LL}) {
        auto s = enabled();
        s.OverHourly = true;
        s.Plan = "VIP";
        s.HourlyMB = 2048;
        s.HourResetSec = sec;
        const std::string m =
            "本小时流量已用尽（VIP · 每小时 2048 MB）。约 1 分钟后自动恢复，或升级会员提升额度与速度。";
        cases.push_back({"hourly at 0 or less", s, "", m, m});
    }
    {
        // When the monthly quota and the hourly limit are both exceeded, the monthly message wins.
        auto s = enabled();
        s.OverQuota = true;
        s.OverHourly = true;
        s.HourResetSec = 600;
        s.QuotaBytes = 50LL << 30;
        const std::string m = "本月总流量已用完（免费会员 · 共 50 GB）。升级会员立即提升额度，或次月自动恢复。";
        cases.push_back({"quota and hourly together", s, "", m, m});
    }
    for (const auto& c : cases) {
        EXPECT_EQ(c.st.blockMessage(), c.block) << c.name;
        EXPECT_EQ(c.st.dropMessage(), c.drop) << c.name;
        EXPECT_EQ(c.st.connectBlockMessage(), c.connectBlock) << c.name;
    }
}

// The reply below sets every decoded key, plus a key inside a device and a top-level key that are
// both unknown and must be ignored.
TEST(StatusDecode, ReadsEveryKeyAndKeepsMissingOnesZero) {
    auto st = decodeClientStatus(R"({"banned":false,"kicked":true,"enabled":true,"expired":true,
        "overQuota":false,"freeAll":true,"bandwidth":300,"plan":"Pro","expiry":"2026-01-31","bootID":"b-7",
        "overHourly":true,"hourlyMB":1024,"hourUsedMB":1030,"hourResetAt":"12:00","hourResetSec":1500,
        "usedBytes":9000000000,"quotaBytes":107374182400,"deviceLimit":true,"deviceMax":3,
        "devices":[{"id":"d1","platform":"windows","version":"1.1.148","ip":"198.51.100.4","current":true,
                    "idleSec":12,"extra":1}],
        "otaVersion":"1.2.0","otaPin":"1.1.0","otaFloor":"1.0.0","unknown":{"x":1}})");
    ASSERT_TRUE(st) << st.error().text;
    EXPECT_TRUE(st->Kicked && st->Enabled && st->Expired && st->FreeAll && st->OverHourly && st->DeviceLimit);
    EXPECT_FALSE(st->Banned || st->OverQuota);
    EXPECT_EQ(st->Bandwidth, 300);
    EXPECT_EQ(st->Plan, "Pro");
    EXPECT_EQ(st->Expiry, "2026-01-31");
    EXPECT_EQ(st->BootID, "b-7");
    EXPECT_EQ(st->HourlyMB, 1024);
    EXPECT_EQ(st->HourUsedMB, 1030);
    EXPECT_EQ(st->HourResetAt, "12:00");
    EXPECT_EQ(st->HourResetSec, 1500);
    EXPECT_EQ(st->UsedBytes, 9000000000);
    EXPECT_EQ(st->QuotaBytes, 107374182400);
    EXPECT_EQ(st->DeviceMax, 3);
    ASSERT_TRUE(st->Devices.has_value());
    ASSERT_EQ(st->Devices->size(), 1u);
    EXPECT_EQ((*st->Devices)[0], (deviceInfo{"d1", "windows", "1.1.148", "198.51.100.4", true, 12}));
    EXPECT_EQ(st->OtaVersion, "1.2.0");
    EXPECT_EQ(st->OtaPin, "1.1.0");
    EXPECT_EQ(st->OtaFloor, "1.0.0");

    auto empty = decodeClientStatus("{}");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->Enabled);
    // A missing `devices` key gives no list, while `[]` gives an empty one. This lets callers tell
    // "not reported" from "no devices".
    EXPECT_FALSE(empty->Devices.has_value()) << "no list is not an empty list";
    auto emptyList = decodeClientStatus(R"({"devices":[]})");
    ASSERT_TRUE(emptyList);
    EXPECT_TRUE(emptyList->Devices.has_value() && emptyList->Devices->empty());

    // One wrongly typed field fails the whole decode.
    EXPECT_FALSE(decodeClientStatus(R"({"bandwidth":"fast"})"));
    // Truncated JSON fails too.
    EXPECT_FALSE(decodeClientStatus(R"({"enabled":true)"));
}

// Notices stay in reply order: the newer `n2` comes first because the server sent it first, not
// because of any sort.
TEST(StatusDecode, NoticesInTheirOrderAndPageForm) {
    auto list =
        decodeNotices(R"({"notices":[{"id":"n2","kind":"pay","title":"T2","body":"B2","ts":"2026-01-02T00:00:00Z"},
                                            {"id":"n1","kind":"info","title":"T1","body":"B1","ts":"2026-01-01T00:00:00Z"}]})");
    ASSERT_TRUE(list) << list.error().text;
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].ID, "n2");
    EXPECT_EQ((*list)[1].Title, "T1");
    // Encoding writes the keys in the fixed order id, kind, title, body, ts.
    EXPECT_EQ(json::encodeCompact(noticeToJson((*list)[0])),
              R"({"id":"n2","kind":"pay","title":"T2","body":"B2","ts":"2026-01-02T00:00:00Z"})");
    EXPECT_EQ(json::encodeCompact(deviceToJson({"d", "macos", "2.0", "203.0.113.9", false, 7})),
              R"({"id":"d","platform":"macos","version":"2.0","ip":"203.0.113.9","current":false,"idleSec":7})");
    // A `null` list decodes to an empty list rather than an error.
    auto none = decodeNotices(R"({"notices":null})");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// Each test starts with a saved login for the account server, user "li lei", profile UUID "uuid-1"
// and `UpdatePort` 9443. The expected URLs use that port as the service port, the username as `u`
// and the UUID as `k`.
class AccountCalls : public ::testing::Test {
protected:
    void SetUp() override {
        Profile p;
        p.Name = "n";
        p.Server = "node.example";
        p.UUID = "uuid-1";
        p.UpdatePort = 9443;
        ASSERT_TRUE(saveLogin("acct.example", "li lei", "pw", p));
        // The current language flag is saved here so that `TearDown` can restore it.
        english_ = uiEnglish.load();
    }
    void TearDown() override {
        uiEnglish = english_;
        // Clears values cached for the life of the process, so they do not carry into the next
        // test.
        resetProcessCaches();
    }

    test::ScratchDataDir scratch_;
    test::ScopedEnv server_{"TUNLET_SERVER", "acct.example"};
    bool english_ = false;
};

TEST_F(AccountCalls, StatusQueryCarriesDeviceVersionAndLanguage) {
    test::ScriptedHttpClient http([](const http::Request&) { return http::Reply{200, {}, R"({"plan":"Pro"})"}; });
    loadSavedUILangOnce();  // the once-guard must not overwrite the flag set below
    uiEnglish = true;
    auto st = fetchClientStatus(std::chrono::milliseconds(4000), http);
    ASSERT_TRUE(st) << st.error().text;
    EXPECT_EQ(st->Plan, "Pro");
    const auto sent = http.sent();
    ASSERT_EQ(sent.size(), 1u);
    const auto& r = sent[0];
    EXPECT_EQ(r.method, "GET");
    // The space in the username is encoded as `+`. `l=en` comes from `uiEnglish`.
    EXPECT_EQ(r.url, "https://acct.example:9443/client/status?u=li+lei&k=uuid-1&d=" + deviceID() +
                         "&p=windows&v=" + build::kVersion + "&l=en");
    EXPECT_EQ(r.timeout, std::chrono::milliseconds(4000));
    // Status calls must not pick up a proxy from the environment.
    EXPECT_FALSE(r.proxyFromEnvironment);
}

TEST_F(AccountCalls, RefusedStatusIsAnError) {
    test::ScriptedHttpClient http([](const http::Request&) { return http::Reply{503, {}, "busy"}; });
    auto st = fetchClientStatus(std::chrono::milliseconds(4000), http);
    ASSERT_FALSE(st);
    // Any non-200 reply becomes the error "HTTP <code>", and the body is ignored.
    EXPECT_EQ(st.error().text, "HTTP 503");
}

TEST_F(AccountCalls, NoticeAndDeviceAddresses) {
    test::ScriptedHttpClient http([](const http::Request& r) -> Result<http::Reply> {
        // The remove call is answered 404 so the error path is checked alongside the URLs.
        if (r.url.find("/client/device/remove") != std::string::npos) return http::Reply{404, {}, "{}"};
        if (r.url.find("/client/notices?") != std::string::npos) return http::Reply{200, {}, R"({"notices":[]})"};
        return http::Reply{200, {}, R"({"devices":[],"max":3})"};
    });
    ASSERT_TRUE(fetchClientNotices(std::chrono::milliseconds(5000), http));
    ASSERT_TRUE(deleteClientNotice("n 1&x", http));
    auto devices = fetchClientDevices(http);
    ASSERT_TRUE(devices) << devices.error().text;
    EXPECT_EQ((*devices)["max"], 3);
    auto removed = removeClientDevice("other/dev", http);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text, "HTTP 404");
    ASSERT_TRUE(fetchClientAccess(std::chrono::milliseconds(6000), http));

    const auto sent = http.sent();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].url, "https://acct.example:9443/client/notices?u=li+lei&k=uuid-1");
    EXPECT_EQ(sent[0].timeout, std::chrono::milliseconds(5000));
    // The id "n 1&x" is query-encoded as `n+1%26x`. Calls that take no timeout argument use 6000
    // ms.
    EXPECT_EQ(sent[1].url, "https://acct.example:9443/client/notices/delete?u=li+lei&k=uuid-1&id=n+1%26x");
    EXPECT_EQ(sent[1].timeout, std::chrono::milliseconds(6000));
    EXPECT_EQ(sent[2].url, "https://acct.example:9443/client/devices?u=li+lei&k=uuid-1&d=" + deviceID());
    EXPECT_EQ(sent[2].timeout, std::chrono::milliseconds(6000));
    // The `/` in the device id is encoded as `%2F`, so it cannot change the path.
    EXPECT_EQ(sent[3].url, "https://acct.example:9443/client/device/remove?u=li+lei&k=uuid-1&d=other%2Fdev");
    EXPECT_EQ(sent[4].url, "https://acct.example:9443/client/access?u=li+lei&k=uuid-1");
}

TEST_F(AccountCalls, DeviceReplyMustBeAnObject) {
    // A devices reply that is valid JSON but not an object is rejected.
    test::ScriptedHttpClient http([](const http::Request&) { return http::Reply{200, {}, "[1,2]"}; });
    EXPECT_FALSE(fetchClientDevices(http));
}

// With no saved login, each call fails with the "not signed in" text and sends no request.
TEST(AccountCallsSignedOut, EveryCallSaysNotSignedIn) {
    test::ScratchDataDir scratch;
    test::ScriptedHttpClient http([](const http::Request&) { return http::Reply{200, {}, "{}"}; });
    EXPECT_EQ(fetchClientStatus(std::chrono::milliseconds(10), http).error().text, "未登录");
    EXPECT_EQ(fetchClientNotices(std::chrono::milliseconds(10), http).error().text, "未登录");
    EXPECT_EQ(fetchClientDevices(http).error().text, "未登录");
    EXPECT_TRUE(http.sent().empty());
    resetProcessCaches();
}

// A fresh manager has no status snapshot, no device list and no notices until a status is cached.
TEST(AccountCache, SnapshotsCopyOneWholeStatus) {
    manager mgr;
    EXPECT_FALSE(mgr.statusSnapshot().have);
    EXPECT_FALSE(mgr.deviceSnapshot().devices.has_value());
    EXPECT_FALSE(mgr.noticesSnapshot().has_value());

    auto st = decodeClientStatus(R"({"plan":"Pro","expiry":"E","expired":true,"hourlyMB":5,"hourUsedMB":6,
        "overHourly":true,"hourResetAt":"R","hourResetSec":7,"usedBytes":8,"quotaBytes":9,"freeAll":true,
        "deviceLimit":true,"deviceMax":4,"devices":[{"id":"x"}],"otaVersion":"V","otaPin":"P","otaFloor":"F",
        "bandwidth":100,"bootID":"B"})");
    ASSERT_TRUE(st);
    mgr.cacheStatus(*st);
    const auto s = mgr.statusSnapshot();
    EXPECT_EQ(s.plan, "Pro");
    EXPECT_EQ(s.expiry, "E");
    EXPECT_TRUE(s.expired && s.overHourly && s.have);
    EXPECT_EQ(s.hourlyMB, 5);
    EXPECT_EQ(s.hourUsedMB, 6);
    EXPECT_EQ(s.hourReset, "R");
    EXPECT_EQ(s.hourResetSec, 7);
    EXPECT_EQ(s.usedBytes, 8);
    EXPECT_EQ(s.quotaBytes, 9);
    EXPECT_TRUE(mgr.freeAllSnapshot());
    const auto d = mgr.deviceSnapshot();
    EXPECT_TRUE(d.deviceLimit);
    EXPECT_EQ(d.deviceMax, 4);
    ASSERT_TRUE(d.devices.has_value());
    EXPECT_EQ((*d.devices)[0].ID, "x");
    const auto o = mgr.otaPushSnapshot();
    EXPECT_EQ(o.version + o.pin + o.floor, "VPF");

    // A later status replaces the earlier one whole.
    mgr.cacheStatus(clientStatus{});
    EXPECT_EQ(mgr.statusSnapshot().plan, "");
    EXPECT_TRUE(mgr.statusSnapshot().have);
    EXPECT_FALSE(mgr.deviceSnapshot().devices.has_value());
}
