// The account's standing as the operator service reports it, its notices
// and devices, and the sentences that decide whether a connection may start
// or must end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace vpn {

struct deviceInfo {
    std::string ID;
    std::string Platform;
    std::string Version;
    std::string IP;
    bool Current = false;
    std::int64_t IdleSec = 0;

    bool operator==(const deviceInfo&) const = default;
};

struct clientNotice {
    std::string ID;
    std::string Kind;
    std::string Title;
    std::string Body;
    std::string TS;

    bool operator==(const clientNotice&) const = default;
};

struct clientStatus {
    bool Banned = false;
    bool Kicked = false;
    bool Enabled = false;
    bool Expired = false;
    bool OverQuota = false;
    bool FreeAll = false;
    std::int64_t Bandwidth = 0;  // Mbit/s; 0 or less: not sent
    std::string Plan;
    std::string Expiry;
    std::string BootID;
    bool OverHourly = false;
    std::int64_t HourlyMB = 0;
    std::int64_t HourUsedMB = 0;
    std::string HourResetAt;
    std::int64_t HourResetSec = 0;
    std::int64_t UsedBytes = 0;
    std::int64_t QuotaBytes = 0;
    bool DeviceLimit = false;
    std::int64_t DeviceMax = 0;
    std::optional<std::vector<deviceInfo>> Devices;  // none: the reply carried no list
    std::string OtaVersion;
    std::string OtaPin;
    std::string OtaFloor;

    // Banned or disabled: a connection may neither start nor be resumed.
    std::string blockMessage() const;
    std::string deviceLimitMessage() const;
    // The monthly or hourly allowance is used up.
    std::string hourlyMessage() const;
    // Why a running connection must end; "" to keep it.
    std::string dropMessage() const;
    // Why a new connection may not start; "" to let it. A kick never blocks.
    std::string connectBlockMessage() const;
};

// Keys not listed are ignored and missing keys stay zero; a value of the
// wrong type is a decoding error.
Result<clientStatus> decodeClientStatus(std::string_view body);
// The "notices" of a /client/notices reply, newest first as sent.
Result<std::vector<clientNotice>> decodeNotices(std::string_view body);

// The records as the page reads them, keys in the order of the fields.
json::Ordered noticeToJson(const clientNotice& n);
json::Ordered deviceToJson(const deviceInfo& d);

}  // namespace vpn
