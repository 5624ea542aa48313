/*
 * Builds the plain-text diagnostics report, posts it to the built-in service, and decides when a
 * stuck reconnect should trigger an automatic upload. collectDiag writes a header of version,
 * system, time and account, then the tails of the engine log and of the rendered configuration.
 * Secret-keyed JSON values are masked in the configuration tail, and the selected profile's own
 * secrets are blanked across the whole text. DiagStallWatch keeps the stall start and the last
 * automatic upload across ticks, and diagStallWatcher feeds it one tick per sleep until the sleep
 * reports a stop.
 */
#include "diagreport.h"

#include <fmt/format.h>

#include "buildinfo.h"
#include "common/text.h"
#include "paths.h"
#include "platform/fileio.h"
#include "platform/localtime.h"
#include "platform/sysinfo.h"
#include "serveraddr.h"
#include "service.h"
#include "store.h"

namespace vpn {
namespace {

constexpr http::Duration kDiagUploadTimeout{10'000};
// Shorter values would also blank ordinary words of the log.
constexpr std::size_t kMinScrubbedLength = 8;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the JSON string literal that starts at `at` (on its quote), or npos.
std::size_t stringLiteralEnd(std::string_view s, std::size_t at) {
    // A backslash skips the character after it, so an escaped quote does not end the literal; the
    // result points one past the closing quote.
    for (std::size_t i = at + 1; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
        } else if (s[i] == '"') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// Where the masked key's value literal starts after `"key"`, or npos.
std::size_t valueStart(std::string_view s, std::size_t afterKey) {
    // Only blanks and one colon may sit between the key and its value; a non-string value gives
    // npos, and the key is then copied unchanged.
    std::size_t i = afterKey;
    while (i < s.size() && isBlank(s[i])) ++i;
    if (i >= s.size() || s[i] != ':') return std::string_view::npos;
    ++i;
    while (i < s.size() && isBlank(s[i])) ++i;
    return i < s.size() && s[i] == '"' ? i : std::string_view::npos;
}

// The selected node's own secrets, wherever else in the report they appear.
std::string scrubProfileSecrets(std::string report) {
    auto profile = loadProfile();
    if (!profile) return report;
    for (const std::string& secret : {profile->UUID, profile->Hy2Password, profile->ObfsPassword}) {
        if (secret.size() < kMinScrubbedLength) continue;
        // The search resumes at at + 3, just past the inserted "***", so the replacement is never
        // rescanned; a 36-character UUID at offset 100 becomes *** there and the next search
        // starts at 103.
        for (std::size_t at = report.find(secret); at != std::string::npos; at = report.find(secret, at + 3)) {
            report.replace(at, secret.size(), "***");
        }
    }
    return report;
}

std::string section(std::string_view title, std::string_view body) {
    return fmt::format("===== {} =====\n{}\n\n", title, body);
}

}  // namespace

std::string maskSecretKeys(std::string_view text) {
    static constexpr std::string_view kKeys[] = {"\"uuid\"", "\"password\"", "\"secret\""};
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        bool masked = false;
        for (const auto key : kKeys) {
            if (text.compare(i, key.size(), key) != 0) continue;
            const std::size_t start = valueStart(text, i + key.size());
            const std::size_t end = start == std::string_view::npos ? start : stringLiteralEnd(text, start);
            if (end == std::string_view::npos) continue;
            // Copies the key, colon and blanks, then the masked literal, so "password" : "p\"w"
            // becomes "password" : "***"; scanning resumes after the original closing quote.
            out.append(text.substr(i, start - i));
            out += "\"***\"";
            i = end;
            masked = true;
            break;
        }
        if (!masked) out += text[i++];
    }
    return out;
}

std::string fileTail(const std::string& path, std::size_t limit, bool maskKeys) {
    auto bytes = platform::readWholeFile(path);
    // A read failure becomes a line of the report rather than an error, so the other sections
    // still go out.
    if (!bytes) return "(读取失败: " + bytes.error().text + ")";
    // Masking runs on the whole file before the cut, so a key whose value lies just before the
    // tail's start is still masked.
    std::string content = maskKeys ? maskSecretKeys(*bytes) : std::move(*bytes);
    if (content.size() > limit) content.erase(0, content.size() - limit);
    return text::trimSpace(content);
}

std::string collectDiag(std::string_view reason, DiagConnection conn, std::chrono::system_clock::time_point now) {
    std::string out = "=== Velmora-VPN 客户端诊断 ===\n";
    out += fmt::format("version={} os={}/{} time={} reason={}\n", build::kVersion, platform::osName(),
                       platform::archName(), text::formatRFC3339(now, platform::utcOffsetSeconds(now)), reason);
    if (const auto entry = selectedLoginNode()) {
        out += fmt::format("account={} node={}\n", entry->Username, entry->profile.Name);
    }
    out += fmt::format("connected={} reconnecting={}\n\n", conn.connected, conn.reconnecting);
    out += section("sing-box 日志 (client.log 末尾)", fileTail(clientLogPath(), kDiagLogTail, false));
    out += section("渲染后的配置 client-config.json", fileTail(runConfigPath(), kDiagConfigTail, true));
    return scrubProfileSecrets(std::move(out));
}

Status uploadDiag(std::string_view reason, http::Client& client) {
    const std::string host = builtinServer();
    // Without a built-in address the report is not even built.
    if (host.empty()) return Error("无内置服务器地址");
    auto reply =
        client.send(service::postRequest(service::serviceURL(host, service::kAccountPort, "/diag/upload"),
                                         "text/plain; charset=utf-8", collectDiag(reason), kDiagUploadTimeout));
    if (!reply) return reply.error();
    // Only 200 counts as success; any other status becomes the service's status error.
    if (reply->status != 200) return service::statusError(reply->status);
    return {};
}

bool DiagStallWatch::tick(std::int64_t now, bool reconnecting) {
    if (!reconnecting) {
        stallSince_ = 0;
        return false;
    }
    // The first reconnecting tick only records when the stall began, so a report needs at least
    // two ticks.
    if (stallSince_ == 0) {
        stallSince_ = now;
        return false;
    }
    // With 15 s ticks, a stall first seen at t=100 is due at t=175; stallSince_ stays set while
    // reconnecting continues, so a later report waits only on the 1800 s spacing from the last
    // upload.
    if (now - stallSince_ >= kStallSeconds && now - lastAutoUpload_ >= kSpacingSeconds) {
        lastAutoUpload_ = now;
        return true;
    }
    return false;
}

void diagStallWatcher(const DiagWatchDeps& deps, DiagStallWatch& watch) {
    // The upload runs on this thread, so ticks pause while it is in flight.
    while (deps.sleep(kDiagTick)) {
        if (watch.tick(deps.nowUnix(), deps.reconnecting())) deps.upload();
    }
}

}  // namespace vpn
