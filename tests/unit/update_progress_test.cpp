/*
 * Checks otaProgress, the progress record a download updates, and ProgressView, which turns
 * successive snapshots into text for a terminal or a plain log. otaProgress takes its time from
 * the clock it is given, so speed samples follow FakeClock advances exactly. ProgressView
 * remembers what it last wrote and returns an empty string when nothing new should appear.
 */
#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "updatecmd.h"
#include "updateprogress.h"

using namespace vpn;
using namespace std::chrono_literals;

// Speed is the bytes since the last sample over the time since it, recomputed only once 0.3 s have
// passed. At 0.2 s nothing happens; at 0.5 s it is 1000 B / 0.5 s = 2000. At 0.6 s the 5000 bytes
// wait; at 0.9 s it is 6000 B / 0.4 s = 15000. The 400 from beginAt count as downloaded but not
// toward speed.
TEST(UpdateProgress, SpeedIsSampledAtMostEveryThreeTenthsOfASecond) {
    test::FakeClock clock;
    otaProgress p(clock);
    p.setNote("重试");
    p.setError("old");
    p.beginAt(400, 10'000);
    ProgressSnapshot s = p.snapshot();
    EXPECT_EQ(s.phase, "downloading");
    EXPECT_EQ(s.downloaded, 400);
    EXPECT_EQ(s.total, 10'000);
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(s.note, "重试") << "the retry note outlives the start of an attempt";

    clock.advance(200ms);
    p.add(100);
    EXPECT_EQ(p.snapshot().speed, 0) << "too short a sample";
    clock.advance(300ms);
    p.add(900);  // 1000 bytes in 0.5 s since the start at 400
    EXPECT_DOUBLE_EQ(p.snapshot().speed, 2000.0);
    clock.advance(100ms);
    p.add(5000);
    EXPECT_DOUBLE_EQ(p.snapshot().speed, 2000.0);
    clock.advance(300ms);
    p.add(1000);  // 6000 bytes in 0.4 s
    EXPECT_DOUBLE_EQ(p.snapshot().speed, 15000.0);
    EXPECT_EQ(p.snapshot().downloaded, 7400);

    p.setError("断了");
    EXPECT_EQ(p.snapshot().phase, "error");
    EXPECT_EQ(p.snapshot().error, "断了");
    // reset returns every field to its default, note and error included.
    p.reset();
    EXPECT_EQ(p.snapshot(), ProgressSnapshot{});
}

// Keys come out in alphabetical order, not in the snapshot's field order.
TEST(UpdateProgress, JsonHasThePagesKeys) {
    ProgressSnapshot s{"downloading", 50, 100, 1.5, "", "网络中断"};
    EXPECT_EQ(json::encodeCompact(progressJson(s)),
              R"({"downloaded":50,"error":"","note":"网络中断","phase":"downloading","speed":1.5,"total":100})");
}

// Units step by 1024. Below 1024 values are whole bytes; above that they get one decimal, so 1536
// / 1024 = 1.5 and 15728640 / 1048576 = 15.0.
TEST(UpdateProgressView, SizesInBytesKilobytesAndMegabytes) {
    EXPECT_EQ(formatBytes(0), "0 B");
    EXPECT_EQ(formatBytes(1023), "1023 B");
    EXPECT_EQ(formatBytes(1536), "1.5 KB");
    EXPECT_EQ(formatBytes(15728640), "15.0 MB");
}

// Each line starts with a carriage return and ends with the ANSI erase-to-end-of-line sequence, so
// it overwrites the previous one. At 50% the 24-cell bar is 12 '#' then 12 '-'. A note replaces
// label, bar, percent and speed, an unknown total drops bar and percent, and finish ends the line
// only once.
TEST(UpdateProgressView, ATerminalGetsOneLineRedrawnInPlace) {
    ProgressView v(true);
    EXPECT_EQ(v.update(ProgressSnapshot{}), "");
    const ProgressSnapshot half{"downloading", 15728640, 31457280, 2097152, "", ""};
    EXPECT_EQ(v.update(half), "\r下载中 [############------------]  50%  15.0 MB / 30.0 MB  2.0 MB/s\x1b[K");
    EXPECT_EQ(v.update(half), "") << "nothing changed";
    ProgressSnapshot retry = half;
    retry.note = "网络中断，正在断点续传 · 重试 2/5…";
    EXPECT_EQ(v.update(retry), "\r网络中断，正在断点续传 · 重试 2/5…  15.0 MB / 30.0 MB\x1b[K");
    EXPECT_EQ(v.update(ProgressSnapshot{"downloading", 2048, 0, 1024, "", ""}), "\r下载中  2.0 KB  1.0 KB/s\x1b[K");
    EXPECT_EQ(v.update(ProgressSnapshot{"verifying", 1, 1, 0, "", ""}), "\r校验安装包…\x1b[K");
    EXPECT_EQ(v.finish(), "\n");
    EXPECT_EQ(v.finish(), "");
}

// Without a terminal, a line is printed only when the percentage reaches a new tenth, the note
// changes or the phase changes. 350 prints because it passes 30%, 360 does not, and with the note
// unchanged 400 stays silent. finish writes nothing because every line already ended.
TEST(UpdateProgressView, ElsewherePlainLinesAtEachTenthPhaseAndNote) {
    ProgressView v(false);
    auto at = [](std::int64_t done, std::string note = "") {
        return ProgressSnapshot{"downloading", done, 1000, 500, "", std::move(note)};
    };
    EXPECT_EQ(v.update(at(0)), "下载中   0%  0 B / 1000 B  500 B/s\n");
    EXPECT_EQ(v.update(at(50)), "");
    EXPECT_EQ(v.update(at(99)), "");
    EXPECT_EQ(v.update(at(100)), "下载中  10%  100 B / 1000 B  500 B/s\n");
    EXPECT_EQ(v.update(at(350)), "下载中  35%  350 B / 1000 B  500 B/s\n");
    EXPECT_EQ(v.update(at(360)), "");
    EXPECT_EQ(v.update(at(360, "重试 2/5")), "重试 2/5  360 B / 1000 B\n");
    EXPECT_EQ(v.update(at(400, "重试 2/5")), "");
    EXPECT_EQ(v.update(at(1000)), "下载中 100%  1000 B / 1000 B  500 B/s\n");
    EXPECT_EQ(v.update(ProgressSnapshot{"installing", 1000, 1000, 0, "", ""}), "启动升级程序…\n");
    EXPECT_EQ(v.finish(), "");
}
