// The supervisor's and the status watcher's decisions.
#include "supervision.h"

#include <gtest/gtest.h>

using namespace vpn;
using namespace vpn::supervision;
using namespace std::chrono_literals;

// Read down the table: the wait is 1500 ms for 0 and 1 attempts and then one second per attempt,
// so 3 attempts wait 3000 ms. From 8 attempts on, the wait stays at 8000 ms and shouldGiveUp turns
// true, so giving up and the cap start at the same count.
TEST(Supervision, BackoffWaitsAndGivingUp) {
    const struct {
        int attempts;
        Duration wait;
        bool giveUp;
    } cases[] = {
        {0, 1500ms, false}, {1, 1500ms, false}, {2, 2000ms, false}, {3, 3000ms, false},
        {4, 4000ms, false}, {5, 5000ms, false}, {6, 6000ms, false}, {7, 7000ms, false},
        {8, 8000ms, true},  {9, 8000ms, true},  {30, 8000ms, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(backoffWait(c.attempts), c.wait) << c.attempts;
        EXPECT_EQ(shouldGiveUp(c.attempts), c.giveUp) << c.attempts;
    }
}

// The limit is strict and exact to the millisecond. A run of exactly 40 s still adds one to the
// count (5 becomes 6), while 40001 ms starts it again at 0.
TEST(Supervision, OnlyARunLongerThan40sStartsTheCountAgain) {
    EXPECT_EQ(attemptsAfterRun(0, 0s), 1);
    EXPECT_EQ(attemptsAfterRun(5, 3s), 6);
    EXPECT_EQ(attemptsAfterRun(5, 40s), 6);
    EXPECT_EQ(attemptsAfterRun(5, 41s), 0);
    EXPECT_EQ(attemptsAfterRun(7, 40001ms), 0);
}

// The cases show the order of precedence. A boot id that differs from a known previous one
// restarts the connection, even over a ban. An empty previous id or a missing new id never
// restarts. Otherwise banned, disabled, kicked and over-hourly each drop the connection with its
// own notice, and anything else keeps it with the bandwidth floored at 0.
TEST(Supervision, WhatAStatusDoesToAWantedConnection) {
    using Kind = WatchDecision::Kind;
    // This is the notice expected for the over-hourly case, whose status sets HourlyMB to 100.
    const std::string hourly =
        "本小时流量已用尽（免费会员 · 每小时 100 MB）。约 1 分钟后自动恢复，或升级会员提升额度与速度。";
    // Starts every status as Enabled so that only the "disabled" case is dropped for being
    // disabled.
    const auto status = [](auto change) {
        clientStatus s;
        s.Enabled = true;
        change(s);
        return s;
    };
    const struct {
        const char* name;
        clientStatus st;
        std::string previousBoot;
        // A notice compares as its text plus two flags. Only kicked and over-hourly set the first
        // flag, and only over-hourly sets the second.
        WatchDecision want;
    } cases[] = {
        {"first boot id seen", status([](clientStatus& s) { s.BootID = "a"; }), "", {}},
        {"same boot id", status([](clientStatus& s) { s.BootID = "a"; }), "a", {}},
        {"boot id not sent", status([](clientStatus&) {}), "a", {}},
        {"boot id changed", status([](clientStatus& s) { s.BootID = "b"; }), "a", {Kind::restart, {}, 0}},
        {"changed boot wins over a ban",
         status([](clientStatus& s) {
             s.BootID = "b";
             s.Banned = true;
         }),
         "a",
         {Kind::restart, {}, 0}},
        {"banned",
         status([](clientStatus& s) { s.Banned = true; }),
         "",
         {Kind::drop, {"此设备已被管理员踢下线（IP 已封禁），无法重连，请联系管理员解除", false, false}, 0}},
        {"disabled",
         status([](clientStatus& s) { s.Enabled = false; }),
         "",
         {Kind::drop, {"账号已被管理员停用或删除，请联系管理员", false, false}, 0}},
        {"kicked",
         status([](clientStatus& s) { s.Kicked = true; }),
         "",
         {Kind::drop, {"连接已被管理员断开，如有疑问请联系管理员", true, false}, 0}},
        {"over hourly",
         status([](clientStatus& s) {
             s.OverHourly = true;
             s.HourlyMB = 100;
             // The 50 here is not carried into the drop decision, whose expected bandwidth is 0.
             s.Bandwidth = 50;
         }),
         "",
         {Kind::drop, {hourly, true, true}, 0}},
        {"bandwidth", status([](clientStatus& s) { s.Bandwidth = 200; }), "", {Kind::keep, {}, 200}},
        {"negative bandwidth", status([](clientStatus& s) { s.Bandwidth = -1; }), "", {Kind::keep, {}, 0}},
    };
    for (const auto& c : cases) {
        const auto got = decideOnStatus(c.st, c.previousBoot);
        EXPECT_EQ(got.kind, c.want.kind) << c.name;
        EXPECT_EQ(got.notice, c.want.notice) << c.name;
        EXPECT_EQ(got.bandwidth, c.want.bandwidth) << c.name;
    }
}
