// Speeds, session and lifetime totals from the engine's counters, the
// public address and the decoy address.
#include "traffic.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "clashapi.h"
#include "paths.h"
#include "publicip.h"
#include "store.h"
#include "support/faketimer.h"
#include "support/scratch.h"
#include "support/scripted_http.h"

using namespace vpn;
using namespace std::chrono_literals;

namespace {

// Builds a /connections reply body that carries the given engine totals. The empty connection list
// and the memory field are only there so the body looks complete.
std::string totals(std::int64_t down, std::int64_t up) {
    return R"({"connections":[],"downloadTotal":)" + std::to_string(down) + R"(,"memory":1,"uploadTotal":)" +
           std::to_string(up) + "}";
}

class Traffic : public ::testing::Test {
protected:
    // Clears process-wide caches so that one test's state cannot leak into the next.
    void TearDown() override { resetProcessCaches(); }

    // Sets the engine's next reply and takes one sample at the timer's time.
    void sample(Result<http::Reply> reply, bool connected = true) {
        next_ = std::move(reply);
        readClashTraffic(connected, traffic_, life_, timer_, http_);
    }
    void sampleTotals(std::int64_t down, std::int64_t up) { sample(http::Reply{200, {}, totals(down, up)}); }

    // Declared before life_, so the scratch data directory exists before any lifeAcc is built. A
    // lifeAcc loads the saved store when it is constructed, as the cross-process check in the
    // lifetime test shows.
    test::ScratchDataDir scratch_;
    test::FakeTimer timer_;
    Result<http::Reply> next_ = Error("unset");
    // Replays whatever next_ holds, so each sample() call chooses its own reply, and every request
    // is recorded for inspection.
    test::ScriptedHttpClient http_{[this](const http::Request&) { return next_; }};
    liveTraffic traffic_;
    lifeAcc life_;
};

}  // namespace

// The first sample only records a baseline. One second later, 1,250,000 more bytes down gives
// 1,250,000 bytes per second, and the session totals equal the counters.
TEST_F(Traffic, FirstSampleSetsTheBaselineAndTheNextGivesBytesPerSecond) {
    setClashAddr("127.0.0.1:43111");
    setClashSecret("s3cret");
    traffic_.connectionStarted(std::chrono::system_clock::now());
    sampleTotals(0, 0);
    EXPECT_EQ(traffic_.speeds().downSpeed, 0);
    timer_.advance(1s);
    sampleTotals(1'250'000, 250'000);
    const auto s = traffic_.speeds();
    EXPECT_DOUBLE_EQ(s.downSpeed, 1'250'000);
    EXPECT_DOUBLE_EQ(s.upSpeed, 250'000);
    EXPECT_EQ(s.sessDown, 1'250'000);
    EXPECT_EQ(s.sessUp, 250'000);

    const auto req = http_.sent().back();
    EXPECT_EQ(req.url, "http://127.0.0.1:43111/connections");
    EXPECT_EQ(req.timeout, 1500ms);
    EXPECT_EQ(http::findHeader(req.headers, "Authorization"), "Bearer s3cret");
    // The engine address and secret are process-wide settings, so they are put back for the tests
    // that follow.
    setClashAddr(kDefaultClashAddr);
    setClashSecret("");
}

// A counter that falls is read as a restarted engine. There is no speed, and the new value counts
// in full: the lifetime total is 10,000,000 + 1,000,000 = 11,000,000 down and 500 + 100 = 600 up.
TEST_F(Traffic, FallingCountersGiveSpeedZeroAndCountOnce) {
    sampleTotals(10'000'000, 500);
    timer_.advance(1s);
    sampleTotals(1'000'000, 100);
    const auto s = traffic_.speeds();
    EXPECT_EQ(s.downSpeed, 0);
    EXPECT_EQ(s.upSpeed, 0);
    EXPECT_EQ(s.sessDown, 1'000'000);
    EXPECT_EQ(life_.snapshot(), (lifeAcc::Totals{11'000'000, 600}));
}

TEST_F(Traffic, BadRepliesChangeNothing) {
    sampleTotals(1000, 10);
    timer_.advance(1s);
    sampleTotals(3000, 30);
    const auto before = traffic_.speeds();
    timer_.advance(1s);
    // The five replies are rejected for different reasons: a truncated body, a transport error, a
    // non-200 status, JSON that is not an object, and a non-numeric total.
    sample(http::Reply{200, {}, R"({"connections":[],"downloadTotal":99999,"upl)"});  // cut off mid-body
    sample(Error("connection reset", ErrorKind::transport));
    sample(http::Reply{401, {}, R"({"message":"Unauthorized"})"});
    sample(http::Reply{200, {}, "[1,2]"});
    sample(http::Reply{200, {}, R"({"downloadTotal":"lots","uploadTotal":1})"});
    const auto after = traffic_.speeds();
    EXPECT_EQ(after.downSpeed, before.downSpeed);
    EXPECT_EQ(after.sessDown, 3000);
    EXPECT_EQ(life_.snapshot(), (lifeAcc::Totals{3000, 30}));
    // The baseline is still the last good sample: 2 s later, 2000 more bytes.
    timer_.advance(1s);
    sampleTotals(5000, 50);
    EXPECT_DOUBLE_EQ(traffic_.speeds().downSpeed, 1000);
}

// Not connected means no request is sent and the speeds are zero. The baseline is also dropped, so
// the next connected sample only sets a new one.
TEST_F(Traffic, NotConnectedClearsSpeedsButKeepsSessionTotals) {
    sampleTotals(1000, 10);
    timer_.advance(1s);
    sampleTotals(2000, 20);
    sample(Error("unused"), false);
    auto s = traffic_.speeds();
    EXPECT_EQ(s.downSpeed, 0);
    EXPECT_EQ(s.sessDown, 2000);
    EXPECT_EQ(http_.sent().size(), 2u) << "no request while not connected";
    // No baseline any more: the next sample computes no speed.
    timer_.advance(1s);
    sampleTotals(9000, 90);
    EXPECT_EQ(traffic_.speeds().downSpeed, 0);
}

// Rising counters add their difference, a falling counter adds its whole new value, and
// resetSession makes the next value count from zero. Together with the 500/50 loaded from the
// store, that gives 940 down and 94 up.
TEST_F(Traffic, LifetimeCountsEachByteOnceAcrossRestartsReconnectsAndDisconnects) {
    Store st;
    st.LifetimeDown = 500;
    st.LifetimeUp = 50;
    ASSERT_TRUE(saveStore(st));

    life_.account(100, 10);  // +100
    life_.account(300, 30);  // +200
    life_.account(300, 30);  // nothing
    life_.account(50, 5);    // the engine restarted under the supervisor: +50
    life_.resetSession();    // a user's disconnect
    life_.account(20, 2);    // the next connection's engine: +20
    life_.account(20, 2);
    life_.resetSession();
    life_.account(0, 0);
    life_.account(70, 7);  // +70
    EXPECT_EQ(life_.snapshot(), (lifeAcc::Totals{500 + 100 + 200 + 50 + 20 + 70, 50 + 10 + 20 + 5 + 2 + 7}));

    life_.flush();
    const Store saved = loadStore();
    EXPECT_EQ(saved.LifetimeDown, 940);
    EXPECT_EQ(saved.LifetimeUp, 94);

    // A new process loads what was written and goes on from there.
    lifeAcc next;
    next.account(10, 1);
    EXPECT_EQ(next.snapshot(), (lifeAcc::Totals{950, 95}));
}

// flush writes the store only when the totals have changed since the last write. A lifeAcc that
// has accounted nothing writes nothing either.
TEST_F(Traffic, IdleConnectionWritesNothing) {
    sampleTotals(4000, 40);
    life_.flush();
    ASSERT_TRUE(std::filesystem::exists(storePath()));
    std::filesystem::remove(storePath());
    timer_.advance(1s);
    sampleTotals(4000, 40);
    life_.flush();
    EXPECT_FALSE(std::filesystem::exists(storePath())) << "unchanged totals were written";
    lifeAcc fresh;
    fresh.flush();
    EXPECT_FALSE(std::filesystem::exists(storePath()));
}

// connectionStarted clears the speeds and the baseline and stamps the start time, but keeps the
// session totals. connectionEnded clears only that start time.
TEST_F(Traffic, ConnectAndDisconnectResetWhatTheyOwn) {
    sampleTotals(1000, 10);
    timer_.advance(1s);
    sampleTotals(2000, 20);
    const auto start = std::chrono::system_clock::now();
    traffic_.connectionStarted(start);
    EXPECT_EQ(traffic_.speeds().downSpeed, 0);
    EXPECT_EQ(traffic_.speeds().sessDown, 2000) << "session totals stay until the next sample";
    EXPECT_EQ(traffic_.address().since, start);
    timer_.advance(1s);
    sampleTotals(500, 5);  // the new engine's first sample only sets the baseline
    EXPECT_EQ(traffic_.speeds().downSpeed, 0);
    traffic_.connectionEnded();
    EXPECT_FALSE(traffic_.address().since.has_value());
    EXPECT_EQ(traffic_.speeds().sessDown, 500);
}

// The sampler ticks once per second on the fake timer. The third request moves that thread's clock
// on by 3.5 s, so the ticks at 4, 5 and 6 s are not run late one after another. Instead one sample
// runs at 6.5 s and the schedule goes back to whole seconds.
TEST_F(Traffic, SamplerDropsTicksMissedDuringASlowSample) {
    std::mutex mu;
    std::vector<double> at;  // seconds after the start
    const auto t0 = timer_.now();
    test::ScriptedHttpClient slowOnce([&](const http::Request&) -> Result<http::Reply> {
        std::lock_guard g(mu);
        at.push_back(std::chrono::duration<double>(timer_.now() - t0).count());
        if (at.size() == 3) timer_.advanceThisThread(3500ms);
        return http::Reply{200, {}, totals(0, 0)};
    });
    {
        // The jthread's destructor at the closing brace asks for stop and joins, so the sampler
        // has finished before at is read below.
        std::jthread sampler([&](std::stop_token st) {
            trafficSampler(
                st, timer_, [] { return true; }, traffic_, life_, slowOnce);
        });
        for (;;) {
            std::this_thread::sleep_for(1ms);
            std::lock_guard g(mu);
            if (at.size() >= 7) break;
        }
    }
    const std::vector<double> want = {1, 2, 3, 6.5, 7, 8, 9};
    std::lock_guard g(mu);
    // The sampler may record more samples before it stops, so only the first seven are compared.
    at.resize(7);
    EXPECT_EQ(at, want);
}

// Each pass asks the services in order and stops at the first body that is non-empty after
// trimming, whatever its status. When every service fails, the previous address is kept.
TEST(PublicAddress, FirstNonEmptyAnswerWinsAndFailuresKeepTheOld) {
    liveTraffic traffic;
    std::vector<Result<http::Reply>> replies = {
        Error("could not resolve host", ErrorKind::transport),  // pass 1: a fails
        http::Reply{200, {}, " 203.0.113.5\r\n"},               //         b answers
        http::Reply{200, {}, "  \n"},                           // pass 2: a is empty
        http::Reply{200, {}, "203.0.113.6"},                    //         b answers
        http::Reply{503, {}, "198.51.100.9\n"},                 // pass 3: a, whatever its status
        Error("timed out", ErrorKind::transport),               // pass 4: both fail
        Error("timed out", ErrorKind::transport),
    };
    std::size_t next = 0;
    test::ScriptedHttpClient http([&](const http::Request& r) -> Result<http::Reply> {
        EXPECT_EQ(r.timeout, 6000ms);
        return replies.at(next++);
    });
    const std::vector<std::string> urls = {"https://a.example", "https://b.example/ip"};
    const char* want[] = {"203.0.113.5", "203.0.113.6", "198.51.100.9", "198.51.100.9"};
    for (const char* ip : want) {
        refreshIP(traffic, http, urls);
        EXPECT_EQ(traffic.address().publicIP, ip);
    }
    // Seven requests in all, because pass 3 stops at the first service and never asks the second.
    EXPECT_EQ(next, replies.size());
    EXPECT_EQ(http.sent()[0].url, "https://a.example");
    EXPECT_EQ(http.sent()[1].url, "https://b.example/ip");
}

TEST(PublicAddress, BuildSettingNamesTwoServices) { EXPECT_EQ(ipEchoURLs().size(), 2u); }

TEST(Decoy, StableAndDistinct) {
    const struct {
        const char* address;
        const char* decoy;
    } cases[] = {
        {"203.0.113.7", "107.90.104.187"},
        {"203.0.113.8", "202.105.104.197"},
        {"node.example.com", "183.90.45.96"},
        {"2001:db8::1", "156.49.1.4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decoyIP(c.address), c.decoy) << c.address;
        // The decoy depends only on the address text: a literal and a std::string of it give the
        // same result.
        EXPECT_EQ(decoyIP(c.address), decoyIP(std::string(c.address)));
    }
}
