/*
 * Tests the diagnostic report. collectDiag builds a header with version, OS, local time and
 * reason, then an optional account line, the connection state, and the trimmed tails of the engine
 * log and the rendered config with secrets masked. uploadDiag posts the report to the service, and
 * diagStallWatcher decides when a long reconnect triggers an automatic upload. The tests use a
 * scratch data directory, a fixed time zone, a fake HTTPS service and a simulated clock.
 */
#include "diagreport.h"

#include <gtest/gtest.h>

#include <ctime>

#include "buildinfo.h"
#include "common/text.h"
#include "fakes/service/fake_service.h"
#include "paths.h"
#include "platform/sysinfo.h"
#include "store.h"
#include "support/env.h"
#include "support/scratch.h"

using namespace vpn;
using namespace vpn::test;

namespace {

using namespace std::chrono;

// 2026-03-01T01:30:00Z
const system_clock::time_point kNow = sys_days{year{2026} / 3 / 1} + hours(1) + minutes(30);

// The local zone for one test: eight hours east of UTC.
class ChinaTime {
public:
    // tzset is needed for the C time functions to reread TZ; in POSIX form "CST-8" means eight
    // hours ahead of UTC.
    ChinaTime() : tz_("TZ", "CST-8") { tzset(); }
    ~ChinaTime() { tzset(); }

private:
    ScopedEnv tz_;
};

// The body of the report section with the given title.
std::string sectionBody(const std::string& report, const std::string& title) {
    // The body runs from after the heading line to the next blank line. With no blank line, end is
    // npos, so substr takes the rest of the report.
    const std::string head = "===== " + title + " =====\n";
    const auto at = report.find(head);
    if (at == std::string::npos) return "<no section>";
    const auto start = at + head.size();
    const auto end = report.find("\n\n", start);
    return report.substr(start, end - start);
}

const std::string kLogTitle = "sing-box 日志 (client.log 末尾)";
const std::string kConfigTitle = "渲染后的配置 client-config.json";

}  // namespace

TEST(DiagReport, DisconnectedWithoutAnAccountAndWithoutFiles) {
    ScratchDataDir scratch;
    ChinaTime zone;
    // With no account and no files, the account line is left out and each section reports the
    // failed read; the time is shown in the local zone with its offset.
    const std::string report = collectDiag("manual", DiagConnection{}, kNow);
    const std::string head = std::string("=== Velmora-VPN 客户端诊断 ===\nversion=") + build::kVersion +
                             " os=" + platform::osName() + "/" + platform::archName() +
                             " time=2026-03-01T09:30:00+08:00 reason=manual\nconnected=false reconnecting=false\n\n";
    EXPECT_EQ(report, head + "===== " + kLogTitle + " =====\n(读取失败: file does not exist)\n\n" +
                          "===== " + kConfigTitle + " =====\n(读取失败: file does not exist)\n\n");
}

TEST(DiagReport, AccountLineAndConnectionState) {
    ScratchDataDir scratch;
    Profile p;
    p.Name = "东京";
    p.Server = "n.example";
    p.UUID = "u";
    ASSERT_TRUE(saveLogin("h", "alice", "pw", p));
    // The reason text passes through unchanged; the second flag is reconnecting, as the expected
    // line shows.
    const std::string report = collectDiag("auto:reconnect-stall", DiagConnection{false, true}, kNow);
    EXPECT_NE(
        report.find(" reason=auto:reconnect-stall\naccount=alice node=东京\nconnected=false reconnecting=true\n\n"),
        std::string::npos)
        << report;
}

// The log tail is 3 blanks, 49,146 inner bytes and 3 blanks, exactly 49,152 bytes. So the window
// covers the whole tail, and trimming leaves only the inner text.
TEST(DiagReport, TailsAreTheLastBytesTrimmed) {
    ScratchDataDir scratch;
    // 100,000 bytes whose last 49,152 begin and end with blanks.
    std::string inner;
    for (int i = 0; inner.size() < 49152 - 6; ++i) inner += "line " + std::to_string(i) + "\n";
    // Ending the inner text on a non-blank stops trimming from eating into it.
    inner.resize(49152 - 6);
    inner.back() = 'Z';
    const std::string tail = " \n\t" + inner + "\n \n";
    const std::string log = std::string(100000 - tail.size(), 'x') + tail;
    ASSERT_EQ(log.size(), 100000U);
    writeFile(clientLogPath(), log);

    // The configuration's last 32768 bytes are blanks around a known middle.
    std::string configInner = "\"a\": 0,\n";
    while (configInner.size() < 32768 - 6) configInner += "  \"pad\": \"0123456789\",\n";
    configInner.resize(32768 - 6);
    configInner.back() = '}';
    // The 8,000 leading braces fall outside the last 32,768 bytes, so none of them may appear in
    // the section.
    const std::string config = std::string(8000, '{') + " \n\t" + configInner + "\n \n";
    writeFile(runConfigPath(), config);

    const std::string report = collectDiag("manual", DiagConnection{true, false}, kNow);
    EXPECT_EQ(sectionBody(report, kLogTitle), inner);
    EXPECT_EQ(sectionBody(report, kConfigTitle), configInner);
    EXPECT_NE(report.find("connected=true reconnecting=false"), std::string::npos);
}

TEST(DiagReport, NoAccountKeyPasswordOrSecretLeaves) {
    ScratchDataDir scratch;
    Profile p;
    p.Name = "node-1";
    p.Server = "203.0.113.7";
    p.UUID = "7f3c2a10-9d4e-4b8a-a1c2-0e5f6a7b8c9d";
    p.Hy2Password = "hy2-pass-Xq81";
    p.ObfsPassword = "obfs-pass-Lm44";
    ASSERT_TRUE(saveLogin("h", "alice", "account-password-Zz9", p));
    // Secret values sit under uuid, password and secret keys, with and without a space before the
    // colon and with an escaped quote inside one value, which must be masked as a whole.
    const std::string config = R"({
  "experimental": {"clash_api": {"external_controller": "127.0.0.1:9190", "secret": "ctl-secret-4d5e6f"}},
  "outbounds": [
    {"type": "vless", "tag": "vless-out", "server": "203.0.113.7", "server_port": 443, "uuid": "7f3c2a10-9d4e-4b8a-a1c2-0e5f6a7b8c9d"},
    {"type": "hysteria2", "tag": "hy2-out", "server_port": 8443, "password" : "hy2-pass-Xq81",
     "obfs": {"type": "salamander", "password":"obfs-pass-Lm44"}},
    {"type": "x", "password": "with \"escaped\" quote-Qq7"}
  ]
})";
    writeFile(runConfigPath(), config);
    // The UUID also appears as plain text in the log, and the report replaces it there too ("user
    // *** refused").
    writeFile(clientLogPath(), "ERROR outbound/vless[vless-out]: user 7f3c2a10-9d4e-4b8a-a1c2-0e5f6a7b8c9d refused\n");

    const std::string report = collectDiag("manual", DiagConnection{}, kNow);
    // The account password is also checked, even though it appears only in the saved login.
    for (const char* secret : {"7f3c2a10-9d4e-4b8a-a1c2-0e5f6a7b8c9d", "hy2-pass-Xq81", "obfs-pass-Lm44",
                               "ctl-secret-4d5e6f", "escaped", "quote-Qq7", "account-password-Zz9"}) {
        EXPECT_EQ(report.find(secret), std::string::npos) << secret;
    }
    for (const char* kept :
         {"\"uuid\": \"***\"", "\"password\" : \"***\"", "\"password\":\"***\"", "\"secret\": \"***\"",
          "\"server_port\": 8443", "203.0.113.7", "salamander", "hy2-out", "127.0.0.1:9190", "user *** refused"}) {
        EXPECT_NE(report.find(kept), std::string::npos) << kept;
    }
}

// Only exact key names with string values are masked. A longer key, a numeric value, a bare string
// with no colon and an unterminated string all pass through unchanged.
TEST(DiagReport, MaskingLeavesOtherKeysAlone) {
    const struct {
        std::string in, out;
    } cases[] = {
        {R"({"uuid":"a"})", R"({"uuid":"***"})"},
        {R"({"uuid" :	"a\"b","x":1})", R"({"uuid" :	"***","x":1})"},
        {R"({"user_uuid":"a","passwords":"b","uuid":5})", R"({"user_uuid":"a","passwords":"b","uuid":5})"},
        {R"("uuid")", R"("uuid")"},
        {R"({"secret":"unterminated)", R"({"secret":"unterminated)"},
    };
    for (const auto& c : cases) EXPECT_EQ(maskSecretKeys(c.in), c.out) << c.in;
}

// A 2xx reply succeeds; any other status becomes the error "HTTP <code>". The body is plain UTF-8
// text that starts with the report header.
TEST(DiagUpload, PostsTheReportAndReportsTheStatus) {
    ScratchDataDir scratch;
    FakeService service;
    service.start("127.0.5.4", 8443);
    // Lets the client trust the fake service's certificate.
    ScopedEnv ca(build::kExtraCAEnv, service.caPemPath());
    ScopedEnv server("TUNLET_SERVER", "127.0.5.4");

    service.replyOnce("POST", "/diag/upload", ScriptedReply(200, "ok"));
    ASSERT_TRUE(uploadDiag("manual"));
    service.replyOnce("POST", "/diag/upload", ScriptedReply(503, "busy"));
    const Status failed = uploadDiag("manual");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "HTTP 503");

    const auto reqs = service.requests();
    ASSERT_EQ(reqs.size(), 2U);
    EXPECT_EQ(reqs[0].header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(reqs[0].body.rfind("=== Velmora-VPN 客户端诊断 ===\n", 0), 0U);
    EXPECT_NE(reqs[0].body.find(" reason=manual\n"), std::string::npos);
}

namespace {

// Runs the watcher on a simulated clock for `seconds`, the connection
// reconnecting while `stalled(t)` says so; returns the upload times.
std::vector<std::int64_t> watch(std::int64_t seconds, const std::function<bool(std::int64_t)>& stalled) {
    const std::int64_t start = 1'700'000'000;
    std::int64_t now = start;
    std::vector<std::int64_t> uploads;
    DiagStallWatch state;
    DiagWatchDeps deps;
    deps.nowUnix = [&] { return now; };
    deps.sleep = [&](std::chrono::seconds d) {
        now += d.count();
        return now - start <= seconds;
    };
    deps.reconnecting = [&] { return stalled(now - start); };
    deps.upload = [&] { uploads.push_back(now - start); };
    diagStallWatcher(deps, state);
    return uploads;
}

}  // namespace

// In the last case the second stall, first seen at 210 s, would be due at 285 s, but it waits
// until 1890 s, 1800 s after the first report.
TEST(DiagAutoUpload, StallsAreReportedAfter75SecondsAndAtMostEvery30Minutes) {
    // Reconnecting from the start: first seen at 15 s, reported at 90 s, then
    // every 30 minutes while it lasts.
    EXPECT_EQ(watch(4000, [](std::int64_t) { return true; }), (std::vector<std::int64_t>{90, 1890, 3690}));
    // A stall of 60 s that recovers is never reported.
    EXPECT_EQ(watch(600, [](std::int64_t t) { return t < 60; }), std::vector<std::int64_t>{});
    // A stall first seen at 15 s and gone at 75 s, then a new one from 300 s.
    EXPECT_EQ(watch(600, [](std::int64_t t) { return t < 75 || t >= 300; }), std::vector<std::int64_t>{375});
    // A second stall within 30 minutes of the last report waits for the spacing.
    EXPECT_EQ(watch(2000, [](std::int64_t t) { return t < 100 || t >= 200; }), (std::vector<std::int64_t>{90, 1890}));
}
