// The account pollers of the desktop client: the membership status every
// 20 s while no tunnel runs, and the notices every 30 s with a balloon for
// each one that arrives while the client runs.
#pragma once

#include <chrono>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "common/task.h"
#include "notifier.h"
#include "platform/http.h"
#include "singbox.h"
#include "status.h"

namespace vpn {

inline constexpr std::chrono::seconds kMembershipPeriod{20};
inline constexpr std::chrono::seconds kNoticesPeriod{30};

// Until `stop`: every 20 s (the first after 20 s), when a login entry is
// selected and the tunnel is not connected, fetches the status into the cache.
void membershipPoller(std::stop_token stop, task::Timer& timer, manager& mgr,
                      http::Client& client = http::systemClient());

// Which notices are new for one account. The first list seen for an account
// only primes the record, so notices that existed before the client started
// (or before a change of account) never pop up.
class NoticeTracker {
public:
    // No login entry: forget everything.
    void signedOut();
    // The fetched list for `account` (newest first, as sent); the notices to
    // announce, oldest first.
    std::vector<clientNotice> observe(const std::string& account, const std::vector<clientNotice>& list);

private:
    std::string account_;
    std::set<std::string> seen_;
    bool primed_ = false;
};

// Until `stop`: every 30 s fetches the notices into the cache and shows a
// balloon with the title and body of each new one.
void noticesPoller(std::stop_token stop, task::Timer& timer, manager& mgr, Notifier& notifier,
                   http::Client& client = http::systemClient());

}  // namespace vpn
