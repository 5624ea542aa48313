/*
 * Runs the update downloader against a local fake update server, a fake clock and a scratch data
 * directory. downloadChunk fetches into a ".part" file and resumes with a Range header from
 * whatever the part already holds. resumableDownload wraps it with retries, backoff, a size check
 * against the signed size and a SHA-256 check. Only after those checks does the part's content
 * reach the target. Progress goes into the rig's otaProgress, and the tests read its snapshots
 * after each call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "download.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/scratch.h"
#include "support/update_source.h"

using namespace vpn;
using namespace vpn::test;
using namespace std::chrono_literals;

namespace {

// Repeats the alphabet so every offset has a predictable letter. For example, byte 40 is 'o' (40 %
// 26 = 14), so a resume written at the wrong offset shows up as a content mismatch.
std::string installerBytes(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

class Download : public ::testing::Test {
protected:
    UpdateEnv env() { return rig.env(); }
    std::string path(const std::string& name) const { return (std::filesystem::path(data.root()) / name).string(); }
    // Keeps only the installer's requests, so counts and Range checks ignore any other traffic the
    // fake server records.
    std::vector<RecordedRequest> fileRequests() const {
        std::vector<RecordedRequest> out;
        for (auto& r : src.service.requests()) {
            if (r.path == "/update/files/setup.exe") out.push_back(r);
        }
        return out;
    }

    ScratchDataDir data;
    UpdateSource src{"127.0.0.62"};
    UpdateRig rig;
    // Both references bind to members of rig, which is declared above them, so rig is already
    // constructed when they are initialised.
    FakeClock& clock = rig.clock;
    otaProgress& progress = rig.progress;
    // 100 bytes, matching the signed size passed to most calls below.
    const std::string content = installerBytes(100);
    const std::string url = src.fileURL("setup.exe");
    const std::string target = path("setup.exe");
    // downloadChunk writes here. resumableDownload fills target from it after the digest check
    // passes, and a mismatch leaves target as it was.
    const std::string part = target + ".part";
};

}  // namespace

// 40 of 100 bytes are already on disk, so one request asks for the rest. Progress counts the
// existing 40 as downloaded and ends at 100 of 100.
TEST_F(Download, ResumesFromWhatThePartFileHolds) {
    src.serveFile("setup.exe", content);
    writeFile(part, content.substr(0, 40));
    ASSERT_TRUE(downloadChunk(url, part, 100, env()));
    EXPECT_EQ(readFile(part), content);
    const auto sent = fileRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Range"), "bytes=40-");
    const ProgressSnapshot s = progress.snapshot();
    EXPECT_EQ(s.phase, "downloading");
    EXPECT_EQ(s.downloaded, 100);
    EXPECT_EQ(s.total, 100);
}

// The server answers 200 with the full body despite the Range header, so the 40 'Z' bytes must be
// replaced rather than appended to. With a size argument of 0, nothing else could supply the
// total.
TEST_F(Download, AWholeReplyToARangeStartsOverAndGivesTheSize) {
    src.service.reply("GET", "/update/files/setup.exe", ScriptedReply(200, content));  // ranges ignored
    writeFile(part, std::string(40, 'Z'));
    ASSERT_TRUE(downloadChunk(url, part, 0, env()));
    EXPECT_EQ(readFile(part), content);
    EXPECT_EQ(progress.snapshot().total, 100);  // from the reply's length
}

// A 150-byte part cannot belong to a 100-byte file, so it is removed and the fetch starts over
// with no Range header.
TEST_F(Download, APartLargerThanTheSignedSizeIsDeletedFirst) {
    src.serveFile("setup.exe", content);
    writeFile(part, std::string(150, 'Z'));
    ASSERT_TRUE(resumableDownload(url, target, hexSha256(content), 100, env()));
    EXPECT_EQ(readFile(target), content);
    EXPECT_FALSE(std::filesystem::exists(part));
    const auto sent = fileRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].header("Range"));
}

// A part already holding exactly the signed 100 bytes goes straight to the digest check, so no
// request is sent and the last phase seen is verifying.
TEST_F(Download, AWholePartIsVerifiedWithoutARequest) {
    writeFile(part, content);
    ASSERT_TRUE(resumableDownload(url, target, hexSha256(content), 100, env()));
    EXPECT_EQ(readFile(target), content);
    EXPECT_TRUE(fileRequests().empty());
    EXPECT_EQ(progress.snapshot().phase, "verifying");
}

// With size 0, a full part still triggers a request from byte 100, and the server's answer to a
// range starting at the end is treated as success.
TEST_F(Download, RangePastTheEndCountsAsComplete) {
    src.serveFile("setup.exe", content);
    writeFile(part, content);
    // Without a signed size only the server can say the file is whole.
    ASSERT_TRUE(resumableDownload(url, target, hexSha256(content), 0, env()));
    EXPECT_EQ(readFile(target), content);
    const auto sent = fileRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Range"), "bytes=100-");
}

// A 150-byte reply for a 100-byte signed size: downloadChunk keeps the first 100 bytes in the part
// but still reports the overrun as an error.
TEST_F(Download, ABodyLongerThanTheSignedSizeIsCutOff) {
    const std::string longer = content + std::string(50, '!');
    src.service.reply("GET", "/update/files/setup.exe", ScriptedReply(200, longer));
    auto st = downloadChunk(url, part, 100, env());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, "下载内容超过清单所写的 100 字节");
    EXPECT_EQ(readFile(part), content);

    // The whole download keeps exactly the signed bytes and lets the digest decide.
    std::filesystem::remove(part);
    ASSERT_TRUE(resumableDownload(url, target, hexSha256(content), 100, env()));
    EXPECT_EQ(readFile(target), content);
    // Its first 100 bytes are all '?', so after the cut the length fits but the digest fails.
    const std::string wrong = std::string(100, '?') + "tail";
    src.service.reply("GET", "/update/files/setup.exe", ScriptedReply(200, wrong));
    auto bad = resumableDownload(url, target, hexSha256(content), 100, env());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text, "校验失败:文件 sha256 与清单不符");
}

TEST_F(Download, DigestLetterCaseDoesNotMatter) {
    src.serveFile("setup.exe", content);
    std::string upper = hexSha256(content);
    // Each char is cast to unsigned char before toupper, since passing a negative char value is
    // undefined.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(resumableDownload(url, target, upper, 100, env()));
    EXPECT_EQ(readFile(target), content);
}

// A failed digest deletes the part so the next run starts clean, and the previous installer at
// target is not overwritten.
TEST_F(Download, AWrongDigestDeletesThePartAndLeavesTheTarget) {
    src.serveFile("setup.exe", content);
    writeFile(target, "the installer of last time");
    auto st = resumableDownload(url, target, hexSha256("something else"), 100, env());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, "校验失败:文件 sha256 与清单不符");
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_EQ(readFile(target), "the installer of last time");
}

// Every attempt gets HTTP 500, giving five requests with waits of 2, 4, 6 and 8 s between them:
// two seconds times the attempt just failed, and none after the last. The error wraps the final
// attempt's message, and the note ends at 5/5.
TEST_F(Download, FiveFailedAttemptsBackOffAndGiveUp) {
    src.service.reply("GET", "/update/files/setup.exe", ScriptedReply(500, "broken"));
    auto st = resumableDownload(url, target, hexSha256(content), 100, env());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, "下载失败(已断点续传重试 5 次): 下载失败 HTTP 500");
    EXPECT_EQ(fileRequests().size(), 5u);
    EXPECT_EQ(clock.ownerSleeps(), (std::vector<task::Duration>{2s, 4s, 6s, 8s}));
    EXPECT_EQ(progress.snapshot().note, "网络中断，正在断点续传 · 重试 5/5…");
    EXPECT_FALSE(std::filesystem::exists(target));
}

// replyOnce makes only the first request fail. After one 2 s wait, the retry resumes from the 60
// bytes on disk, and success clears the retry note.
TEST_F(Download, ARetryResumesAndClearsTheNote) {
    src.service.replyOnce("GET", "/update/files/setup.exe", ScriptedReply(503, "later"));
    src.serveFile("setup.exe", content);
    writeFile(part, content.substr(0, 60));
    ASSERT_TRUE(resumableDownload(url, target, hexSha256(content), 100, env()));
    EXPECT_EQ(readFile(target), content);
    EXPECT_EQ(clock.ownerSleeps(), (std::vector<task::Duration>{2s}));
    const auto sent = fileRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].header("Range"), "bytes=60-");
    EXPECT_EQ(progress.snapshot().note, "");
}

// The reply sends 10 bytes and then goes silent. downloadChunk runs on another thread so the test
// can step the fake clock while that call blocks.
TEST_F(Download, AStalledBodyEndsTheAttemptAtTheFirstTickPastThirtySeconds) {
    src.service.reply("GET", "/update/files/setup.exe", ScriptedReply(200, content).stallAfter(10));
    auto result = std::async(std::launch::async, [&] { return downloadChunk(url, part, 100, env()); });
    ASSERT_TRUE(eventually([&] { return progress.snapshot().downloaded == 10; }));
    // Six ticks bring the silence to exactly 30 s: the watch sleeps on.
    ASSERT_TRUE(clock.waitForOtherSleeps(1));
    // Waiting for the watch's next sleep before each 5 s step makes sure it has looked at the
    // silence at every mark rather than skipping one.
    for (std::size_t tick = 1; tick <= 6; ++tick) {
        clock.advance(5s);
        ASSERT_TRUE(clock.waitForOtherSleeps(tick + 1)) << tick;
    }
    // wait_for(0s) only polls, and the call must still be blocked here.
    EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
    // The seventh step brings the silence to 35 s, which is past the limit, so the attempt ends
    // with the stall error. The 10 bytes already written stay in the part for a later resume.
    clock.advance(5s);
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    auto st = result.get();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, "连接停滞或中断");
    EXPECT_EQ(readFile(part), content.substr(0, 10));
}

// The bound is exclusive: exactly 30 s of silence is not a stall, but 30 s plus 1 ms is. t0 sits
// at an arbitrary non-zero time point.
TEST(DownloadStall, SilenceCountsOnlyPastThirtySeconds) {
    const task::TimePoint t0{std::chrono::hours(5)};
    EXPECT_FALSE(stalled(t0, t0));
    EXPECT_FALSE(stalled(t0, t0 + 30s));
    EXPECT_TRUE(stalled(t0, t0 + 30s + 1ms));
}

// A missing file reports size 0 and no digest rather than failing, and digests come back as
// lowercase hex.
TEST(DownloadFiles, SizeAndDigestOfFiles) {
    ScratchDataDir data;
    const std::string p = (std::filesystem::path(data.root()) / "f").string();
    EXPECT_EQ(fileSize(p), 0);
    EXPECT_FALSE(sha256File(p));
    writeFile(p, "abc");
    EXPECT_EQ(fileSize(p), 3);
    auto d = sha256File(p);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    writeFile(p, std::string(3 << 20, 'a'));  // several reads
    auto big = sha256File(p);
    ASSERT_TRUE(big);
    EXPECT_EQ(*big, "6f850bc94ae6f7de14297c01616c36d712d22864497b28a63b81d776b035e656");
}
