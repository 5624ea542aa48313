/*
 * Starts the engine in a fixed order. The active profile is loaded and rendered to the run
 * configuration, leftover engines are ended, and the control address is moved to a free port when
 * the file can be rewritten. The engine then checks the final file. The launch line is written at
 * the head of a freshly truncated client.log, that log is handed to the engine as its output, and
 * the process is tied to the parent. A failure at any step before the start returns an error, and
 * no engine is left running.
 */
#include "launch.h"

#include <fmt/format.h>

#include "clashapi.h"
#include "common/text.h"
#include "config.h"
#include "engine.h"
#include "enginejob.h"
#include "paths.h"
#include "platform/fileio.h"
#include "platform/localtime.h"
#include "store.h"

namespace vpn {
namespace {

constexpr unsigned kConfigMode = 0600;
constexpr unsigned kLogMode = 0644;

// Adds the local UTC offset to the epoch seconds and reduces the sum to seconds of the day. The
// double modulo keeps a negative sum in 0..86399: a local value of -10 gives 86390, which prints
// as 23:59:50.
std::string localClock(std::chrono::system_clock::time_point at) {
    const auto epoch = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
    const std::int64_t local = epoch + platform::utcOffsetSeconds(at);
    const std::int64_t ofDay = ((local % 86400) + 86400) % 86400;
    return fmt::format("{:02}:{:02}:{:02}", ofDay / 3600, ofDay / 60 % 60, ofDay % 60);
}

// Moves the control interface off the fixed port when another one is free,
// so a second program on the fixed port cannot stand in for the engine.
void chooseControlAddress() {
    // A port of 0 or less, or a failed rewrite, falls back to the default address.
    const int port = pickFreePort();
    if (port > 0 && rewriteClashPort(port)) {
        setClashAddr(fmt::format("127.0.0.1:{}", port));
    } else {
        setClashAddr(kDefaultClashAddr);
    }
}

std::optional<platform::OutputFile> openLog(const std::string& node, int killedOrphans) {
    // Truncated on every launch. If it cannot be opened, the engine still starts, just without a
    // log.
    auto log = platform::OutputFile::createTruncated(clientLogPath(), kLogMode);
    if (!log) return std::nullopt;
    (void)log->write(launchLine(std::chrono::system_clock::now(), node, clashAddr(), killedOrphans));
    return std::move(*log);
}

}  // namespace

Status rewriteClashPort(int port) {
    auto text = platform::readWholeFile(runConfigPath());
    if (!text) return text.error();
    const std::string from = kDefaultClashAddr;
    const auto at = text->find(from);
    // Only the first occurrence is replaced. When the default address is absent, the file is
    // written back unchanged.
    if (at != std::string::npos) text->replace(at, from.size(), fmt::format("127.0.0.1:{}", port));
    return platform::writeFileAtomic(runConfigPath(), *text, kConfigMode);
}

std::string launchLine(std::chrono::system_clock::time_point at, const std::string& node, const std::string& clash,
                       int killedOrphans) {
    return fmt::format("[{}] launch: node={} clash={} killedOrphans={}\n", localClock(at), text::quote(node), clash,
                       killedOrphans);
}

Result<Launched> launchEngine(const std::function<int()>& endOrphans) {
    auto profile = loadProfile();
    if (!profile) return profile.error();
    // Rendered before the port is chosen, because chooseControlAddress rewrites this rendered file
    // in place.
    if (auto st = renderClientConfig(*profile); !st) return st.error();
    const int killed = endOrphans();
    chooseControlAddress();
    const EngineRun check = singboxCheck(runConfigPath());
    // The check runs after the port rewrite, on the exact file the engine will read. Its output is
    // added to the error text so the reason reaches the caller.
    if (!check.status) return Error(fmt::format("{}: {}", check.status.error().text, check.output));

    Launched out;
    out.log = openLog(profile->Name, killed);
    auto proc = startManagedSingbox(runConfigPath(), dataDir(), out.log ? &*out.log : nullptr);
    if (!proc) {
        // No process will own the log after a failed start, so it is closed here.
        if (out.log) out.log->close();
        return wrap("start sing-box", proc.error());
    }
    out.process = std::move(*proc);
    tieToParent(*out.process);
    return out;
}

}  // namespace vpn
