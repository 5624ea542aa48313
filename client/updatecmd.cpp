/*
 * Implements the update command and its text progress display on standard error. cmdUpdate parses
 * the flags, checks, prints the versions, and stops when the installed version is current (unless
 * -force) or when -check is given; otherwise it runs otaApply inside withProgressBar. A painter
 * thread reads the process-wide progress record every 200 ms while the apply runs in the caller's
 * thread. ProgressView turns each snapshot into the text to write, if any. After the apply, one
 * last snapshot and finish close the output.
 */
#include "updatecmd.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stop_token>
#include <thread>

#include "buildinfo.h"
#include "common/task.h"
#include "common/flags.h"
#include "platform/console.h"
#include "updateapply.h"
#include "updatecheck.h"

namespace vpn {
namespace {

constexpr int kBarWidth = 24;
constexpr std::chrono::milliseconds kRedrawPeriod{200};

// Returns -1 when the total is unknown. For example, 3 MB of 12 MB gives 25. The clamp keeps a
// count beyond the total at 100.
int percentOf(const ProgressSnapshot& s) {
    if (s.total <= 0) return -1;
    const auto p = s.downloaded * 100 / s.total;
    return static_cast<int>(std::clamp<std::int64_t>(p, 0, 100));
}

// At 25%, filled is 25 × 24 / 100 = 6, giving six '#' followed by eighteen '-'.
std::string bar(int percent) {
    const int filled = percent * kBarWidth / 100;
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "]";
}

std::string amounts(const ProgressSnapshot& s) {
    std::string t = formatBytes(s.downloaded);
    if (s.total > 0) t += " / " + formatBytes(s.total);
    return t;
}

std::string speedText(const ProgressSnapshot& s) { return formatBytes(static_cast<std::int64_t>(s.speed)) + "/s"; }

// The line for a download in progress; a retry note replaces the percentage.
std::string downloadLine(const ProgressSnapshot& s, bool withBar) {
    if (!s.note.empty()) return fmt::format("{}  {}", s.note, amounts(s));
    const int p = percentOf(s);
    // With an unknown total there is no percentage and no bar, only the amount and speed.
    if (p < 0) return fmt::format("下载中  {}  {}", amounts(s), speedText(s));
    if (withBar) return fmt::format("下载中 {} {:3d}%  {}  {}", bar(p), p, amounts(s), speedText(s));
    return fmt::format("下载中 {:3d}%  {}  {}", p, amounts(s), speedText(s));
}

std::string phaseLine(const ProgressSnapshot& s, bool withBar) {
    if (s.phase == "downloading") return downloadLine(s, withBar);
    if (s.phase == "verifying") return "校验安装包…";
    if (s.phase == "installing") return "启动升级程序…";
    return {};
}

void writeErr(const std::string& text) {
    if (text.empty()) return;
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// Shows the process-wide progress on standard error while `work` runs.
template <class Work>
Status withProgressBar(Work&& work) {
    ProgressView view(platform::stderrIsTerminal());
    // The do-while paints once at once. The loop repeats while sleepFor returns true, and the stop
    // token is passed in so request_stop can end the wait.
    std::jthread painter([&view](std::stop_token stop) {
        do {
            writeErr(view.update(updateProgress().snapshot()));
        } while (task::realTimer().sleepFor(kRedrawPeriod, stop));
    });
    Status st = work();
    // The painter is stopped and joined before the final writes, because view is used without a
    // lock and the two threads must not write at the same time.
    painter.request_stop();
    painter.join();
    writeErr(view.update(updateProgress().snapshot()));
    writeErr(view.finish());
    return st;
}

}  // namespace

// For example, 1536 gives "1.5 KB" and 1023 gives "1023 B". Values at or above 1048576 use MB.
std::string formatBytes(std::int64_t n) {
    constexpr double kKB = 1024.0;
    constexpr double kMB = 1024.0 * 1024.0;
    if (n >= static_cast<std::int64_t>(kMB)) return fmt::format("{:.1f} MB", static_cast<double>(n) / kMB);
    if (n >= static_cast<std::int64_t>(kKB)) return fmt::format("{:.1f} KB", static_cast<double>(n) / kKB);
    return fmt::format("{} B", n);
}

std::string ProgressView::update(const ProgressSnapshot& s) {
    if (terminal_) {
        const std::string line = phaseLine(s, true);
        // Rewritten only when the text changes. "\r" returns to the line start and "\x1b[K" erases
        // what a longer previous line left behind.
        if (line.empty() || line == shown_) return {};
        shown_ = line;
        return "\r" + line + "\x1b[K";
    }
    // With an unknown total, percentOf gives -1, and -1 / 10 truncates to 0, so such a download
    // prints once. A known download prints when its tenth rises, for example from 19% to 20% (1 to
    // 2), but not when it falls.
    const int tenth = s.phase == "downloading" && s.note.empty() ? percentOf(s) / 10 : -1;
    const bool changed = s.phase != lastPhase_ || s.note != lastNote_ || tenth > lastTenth_;
    lastPhase_ = s.phase;
    lastNote_ = s.note;
    lastTenth_ = tenth;
    if (!changed) return {};
    const std::string line = phaseLine(s, false);
    return line.empty() ? std::string() : line + "\n";
}

std::string ProgressView::finish() {
    // Only a drawn terminal line needs ending. Clearing shown_ makes a second call return nothing.
    if (!terminal_ || shown_.empty()) return {};
    shown_.clear();
    return "\n";
}

Status cmdUpdate(const Args& args) {
    bool checkOnly = false;
    bool force = false;
    FlagSet flags("update");
    flags.boolFlag("check", &checkOnly, "只检查不安装");
    flags.boolFlag("force", &force, "无视版本强制重装");
    // Drops the first argument, the command name, when there is one.
    flags.parseOrExit(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));

    auto info = otaCheck();
    if (!info) return info.error();
    fmt::print("当前版本 {},更新源版本 {}\n", build::kVersion, info->Version);
    // -force only skips the up-to-date exit; -check still stops before installing.
    if (!info->Available && !force) {
        fmt::print("已是最新。\n");
        return {};
    }
    if (checkOnly) {
        fmt::print("有可用更新: {}\n", info->Version);
        return {};
    }
    fmt::print("下载并升级到 {} ...\n", info->Version);
    // Flushed so this line appears before any progress written to standard error.
    std::fflush(stdout);
    if (auto st = withProgressBar([&] { return otaApply(*info); }); !st) return st;
    fmt::print("升级程序已启动:关闭客户端→覆盖安装→自动重启。\n");
    return {};
}

}  // namespace vpn
