// The account cache of the connection manager: the latest status and
// notices, copied in and out whole under the manager's mutex.
#include "singbox.h"

namespace vpn {

// Copies every field of the decoded reply into the manager's members under mu, so a reader on
// another thread never sees part of one reply mixed with part of another.
void manager::cacheStatus(const clientStatus& st) {
    std::lock_guard g(mu);
    stPlan = st.Plan;
    stExpiry = st.Expiry;
    stExpired = st.Expired;
    stHourlyMB = st.HourlyMB;
    stHourUsedMB = st.HourUsedMB;
    stOverHourly = st.OverHourly;
    stHourReset = st.HourResetAt;
    stHourResetSec = st.HourResetSec;
    stUsedBytes = st.UsedBytes;
    stQuotaBytes = st.QuotaBytes;
    stFreeAll = st.FreeAll;
    stOtaVersion = st.OtaVersion;
    stOtaPin = st.OtaPin;
    stOtaFloor = st.OtaFloor;
    stDeviceLimit = st.DeviceLimit;
    stDevices = st.Devices;
    stDeviceMax = st.DeviceMax;
    // Set last and still under the lock; statusSnapshot hands it out so callers can tell a real
    // status from the members' starting values.
    stHave = true;
}

void manager::cacheNotices(std::vector<clientNotice> notices) {
    std::lock_guard g(mu);
    // The whole list is replaced in one step, so noticesSnapshot always returns one complete list.
    stNotices = std::move(notices);
}

StatusSnapshot manager::statusSnapshot() {
    std::lock_guard g(mu);
    return {stPlan, stExpiry,    stExpired,   stHourlyMB,   stHourUsedMB,  stOverHourly,
            stHave, stHourReset, stUsedBytes, stQuotaBytes, stHourResetSec};
}

bool manager::freeAllSnapshot() {
    std::lock_guard g(mu);
    return stFreeAll;
}

DeviceSnapshot manager::deviceSnapshot() {
    std::lock_guard g(mu);
    return {stDeviceLimit, stDevices, stDeviceMax};
}

OtaPushSnapshot manager::otaPushSnapshot() {
    std::lock_guard g(mu);
    return {stOtaVersion, stOtaPin, stOtaFloor};
}

std::optional<std::vector<clientNotice>> manager::noticesSnapshot() {
    std::lock_guard g(mu);
    // Returns a copy of the stored optional while the lock is held; an engaged but empty vector is
    // a list with no notices.
    return stNotices;
}

}  // namespace vpn
