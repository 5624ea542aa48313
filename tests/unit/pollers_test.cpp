// The membership and notices pollers, with a scripted service and a timer
// whose periods pass at once.
#include "pollers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "store.h"
#include "support/env.h"
#include "support/faketimer.h"
#include "support/scratch.h"
#include "support/scripted_http.h"

using namespace vpn;
using namespace std::chrono_literals;

namespace {

// Builds a notice whose title and body are derived from its id, so the balloons can be matched by
// id.
clientNotice notice(const std::string& id) { return {id, "info", "title " + id, "body " + id, "ts"}; }

std::string noticesBody(const std::vector<std::string>& ids) {
    json::Ordered list = json::Ordered::array();
    for (const auto& id : ids) list.push_back(noticeToJson(notice(id)));
    // Produces the {"notices": [...]} body that the poller parses, with the ids in the order given
    // (newest first in these tests).
    return json::encodeCompact(json::Ordered{{"notices", list}});
}

// showBalloon runs on the poller thread while all() runs on the test thread, so both take mu.
class RecordingNotifier final : public Notifier {
public:
    void showBalloon(const std::string& title, const std::string& text) override {
        std::lock_guard g(mu);
        shown.emplace_back(title, text);
    }
    std::vector<std::pair<std::string, std::string>> all() {
        std::lock_guard g(mu);
        return shown;
    }
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> shown;
};

void signIn(const std::string& user) {
    Profile p;
    p.Server = "node.example";
    p.UUID = "uuid-" + user;
    // ASSERT_TRUE is usable here because the function returns void. A failed save stops only this
    // helper, not the caller.
    ASSERT_TRUE(saveLogin("acct.example", user, "pw", p));
}

// Replies from a list of notice lists, one per poll; the last one stays.
class NoticeScript {
public:
    explicit NoticeScript(std::vector<std::vector<std::string>> polls) : polls_(std::move(polls)) {}
    Result<http::Reply> operator()(const http::Request&) {
        std::lock_guard g(mu_);
        // The index is clamped, so any poll after the scripted ones repeats the last list.
        // Example: with four lists, polls 4 and 5 both get index 3.
        const auto& ids = polls_[std::min(next_, polls_.size() - 1)];
        ++next_;
        // Notifies while holding the lock, after counting the poll, so waitFor sees the new count.
        cv_.notify_all();
        return http::Reply{200, {}, noticesBody(ids)};
    }
    // Waits until `n` polls were answered.
    void waitFor(std::size_t n) {
        std::unique_lock lk(mu_);
        // Gives up after 10 s without reporting, which lets a stuck poller show up as failed
        // expectations instead of a hang.
        cv_.wait_for(lk, 10s, [&] { return next_ >= n; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::vector<std::string>> polls_;
    std::size_t next_ = 0;
};

}  // namespace

TEST(NoticeTracker, PrimesThenAnnouncesNewOnesOldestFirst) {
    NoticeTracker t;
    // The first list seen for an account only primes the tracker, and repeating it announces
    // nothing.
    EXPECT_TRUE(t.observe("alice", {notice("n2"), notice("n1")}).empty()) << "present at start";
    EXPECT_TRUE(t.observe("alice", {notice("n2"), notice("n1")}).empty());
    // Lists arrive newest first. Only n3 to n5 are unseen, and they come back reversed so the
    // oldest is announced first.
    auto fresh = t.observe("alice", {notice("n5"), notice("n4"), notice("n3"), notice("n2")});
    ASSERT_EQ(fresh.size(), 3u);
    EXPECT_EQ(fresh[0].ID, "n3");
    EXPECT_EQ(fresh[1].ID, "n4");
    EXPECT_EQ(fresh[2].ID, "n5");
    // Another account primes again; so does signing out and back in.
    EXPECT_TRUE(t.observe("bob", {notice("b1")}).empty());
    EXPECT_EQ(t.observe("bob", {notice("b2"), notice("b1")}).size(), 1u);
    t.signedOut();
    // After signedOut the next list primes again, so b3 is not announced.
    EXPECT_TRUE(t.observe("bob", {notice("b3"), notice("b2"), notice("b1")}).empty());
    // An empty first list still primes: what arrives next is new.
    NoticeTracker fromEmpty;
    EXPECT_TRUE(fromEmpty.observe("c", {}).empty());
    EXPECT_EQ(fromEmpty.observe("c", {notice("c1")}).size(), 1u);
}

class Pollers : public ::testing::Test {
protected:
    void TearDown() override { resetProcessCaches(); }
    test::ScratchDataDir scratch_;
    // A nullopt value means TUNLET_SERVER is unset for the poller's requests.
    test::ScopedEnv server_{"TUNLET_SERVER", std::nullopt};
    test::FakeTimer timer_;
    RecordingNotifier notifier_;
};

TEST_F(Pollers, NoticesPollerBalloonsOnlyWhatArrivesLater) {
    signIn("alice");
    // Polls 1 and 2 prime and repeat, poll 3 brings n3, and poll 4 brings n4 and n5. Poll 5
    // repeats the last list, so three balloons are expected in total.
    NoticeScript script({{"n2", "n1"}, {"n2", "n1"}, {"n3", "n2", "n1"}, {"n5", "n4", "n3", "n2", "n1"}});
    test::ScriptedHttpClient http(std::ref(script));
    manager mgr;
    {
        std::jthread poller([&](std::stop_token st) { noticesPoller(st, timer_, mgr, notifier_, http); });
        // Leaving the block destroys the jthread, which requests stop and joins. The poller has
        // therefore finished before the notifier and cache are read.
        script.waitFor(5);
    }
    const std::vector<std::pair<std::string, std::string>> want = {
        {"title n3", "body n3"}, {"title n4", "body n4"}, {"title n5", "body n5"}};
    EXPECT_EQ(notifier_.all(), want);
    auto cached = mgr.noticesSnapshot();
    ASSERT_TRUE(cached.has_value());
    // The cache holds the whole last list, not just the notices that were announced.
    EXPECT_EQ(cached->size(), 5u);
}

TEST_F(Pollers, NoticesPollerPrimesAgainForAnotherAccount) {
    signIn("alice");
    std::atomic<int> polls{0};
    test::ScriptedHttpClient http([&](const http::Request& r) -> Result<http::Reply> {
        const bool bob = r.url.find("u=bob") != std::string::npos;
        // The request already in flight was built for alice and gets "a1". From poll 3 the URL
        // carries bob, whose first list primes and whose repeats announce nothing, so no balloon
        // is ever shown.
        if (++polls == 2) signIn("bob");  // the account changes between two polls
        return http::Reply{200, {}, bob ? noticesBody({"b2", "b1"}) : noticesBody({"a1"})};
    });
    manager mgr;
    {
        std::jthread poller([&](std::stop_token st) { noticesPoller(st, timer_, mgr, notifier_, http); });
        while (polls < 5) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(notifier_.all().empty());
}

TEST_F(Pollers, FailedNoticePollKeepsTheCache) {
    signIn("alice");
    std::atomic<int> polls{0};
    test::ScriptedHttpClient http([&](const http::Request&) -> Result<http::Reply> {
        if (++polls == 1) return http::Reply{200, {}, noticesBody({"a1"})};
        // Every poll after the first fails with 500, and none of them may clear the cached list.
        return http::Reply{500, {}, ""};
    });
    manager mgr;
    {
        std::jthread poller([&](std::stop_token st) { noticesPoller(st, timer_, mgr, notifier_, http); });
        while (polls < 3) std::this_thread::sleep_for(1ms);
    }
    auto cached = mgr.noticesSnapshot();
    ASSERT_TRUE(cached.has_value());
    ASSERT_EQ(cached->size(), 1u);
    EXPECT_EQ((*cached)[0].ID, "a1");
}

TEST_F(Pollers, MembershipPollerCachesOnlyWithALoginAndSkipsWhenSignedOut) {
    std::atomic<int> fetches{0};
    test::ScriptedHttpClient http([&](const http::Request&) -> Result<http::Reply> {
        ++fetches;
        return http::Reply{200, {}, R"({"plan":"Pro","enabled":true})"};
    });
    manager mgr;
    std::atomic<int> sleeps{0};
    // Each period the poller sleeps must be 20 s, whether or not a login exists.
    timer_.onSleep([&](task::Duration d) {
        EXPECT_EQ(d, task::Duration(20s));
        ++sleeps;
    });
    {
        std::jthread poller([&](std::stop_token st) { membershipPoller(st, timer_, mgr, http); });
        while (sleeps < 3) std::this_thread::sleep_for(1ms);
        // After three sleeps with no saved login, no request has been sent.
        EXPECT_EQ(fetches, 0) << "no login entry: nothing is sent";
        signIn("alice");
        while (fetches < 1) std::this_thread::sleep_for(1ms);
    }
    // Cleared after the jthread has been joined, so the callback is no longer in use.
    timer_.onSleep(nullptr);
    EXPECT_EQ(mgr.statusSnapshot().plan, "Pro");
}

TEST_F(Pollers, FailedStatusPollKeepsTheCachedStatus) {
    signIn("alice");
    std::atomic<int> polls{0};
    test::ScriptedHttpClient http([&](const http::Request&) -> Result<http::Reply> {
        if (++polls == 1) return http::Reply{200, {}, R"({"plan":"Pro","enabled":true})"};
        return http::Reply{503, {}, "busy"};
    });
    manager mgr;
    {
        std::jthread poller([&](std::stop_token st) { membershipPoller(st, timer_, mgr, http); });
        while (polls < 3) std::this_thread::sleep_for(1ms);
    }
    // The 503 replies leave both the have flag and the plan from the first answer in place.
    EXPECT_TRUE(mgr.statusSnapshot().have);
    EXPECT_EQ(mgr.statusSnapshot().plan, "Pro");
}
