/*
 * Runs the two account polling loops until sleepFor reports the stop, and tracks per account which
 * notice IDs were seen so only later arrivals raise a balloon.
 */
#include "pollers.h"

#include "accountcalls.h"
#include "service.h"
#include "store.h"

namespace vpn {

void membershipPoller(std::stop_token stop, task::Timer& timer, manager& mgr, http::Client& client) {
    while (timer.sleepFor(kMembershipPeriod, stop)) {
        // continue still goes through the sleep; a failed fetch leaves the cache as it was.
        if (!selectedLoginNode() || mgr.connected()) continue;
        // While connected the watcher fetches every 5 s anyway.
        if (auto st = fetchClientStatus(service::kStatusTimeout, client)) mgr.cacheStatus(*st);
    }
}

void NoticeTracker::signedOut() {
    account_.clear();
    seen_.clear();
    primed_ = false;
}

std::vector<clientNotice> NoticeTracker::observe(const std::string& account, const std::vector<clientNotice>& list) {
    if (account != account_) {
        signedOut();
        account_ = account;
    }
    std::vector<clientNotice> fresh;
    // Walking backwards yields oldest first; insert succeeds only for unseen IDs, which are
    // announced once the first list has primed the set.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (seen_.insert(it->ID).second && primed_) fresh.push_back(*it);
    }
    primed_ = true;
    return fresh;
}

void noticesPoller(std::stop_token stop, task::Timer& timer, manager& mgr, Notifier& notifier, http::Client& client) {
    NoticeTracker tracker;
    // The first fetch runs at once; a continue jumps to the sleep condition rather than skipping
    // it.
    do {
        const auto login = selectedLoginNode();
        if (!login) {
            tracker.signedOut();
            continue;
        }
        auto notices = fetchClientNotices(service::kNoticesTimeout, client);
        if (!notices) continue;
        mgr.cacheNotices(*notices);
        for (const auto& n : tracker.observe(login->Username, *notices)) notifier.showBalloon(n.Title, n.Body);
    } while (timer.sleepFor(kNoticesPeriod, stop));
}

}  // namespace vpn
