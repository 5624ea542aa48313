// The look at other processes (/proc and process file descriptors) and the
// kill-on-exit group, which Linux provides through the death signal each
// child arms at start.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/process.h"

namespace vpn::platform {
namespace {

// The kernel marks the link of an executable replaced or removed since
// start; the process still runs from where it was.
std::string withoutDeletedMark(std::string path) {
    constexpr std::string_view mark = " (deleted)";
    if (path.size() > mark.size() && path.compare(path.size() - mark.size(), mark.size(), mark) == 0) {
        path.resize(path.size() - mark.size());
    }
    return path;
}

std::optional<std::string> readExeLink(std::int64_t pid) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return std::nullopt;
    return withoutDeletedMark(target.string());
}

// Called through syscall(): the C library's header for these lacks C linkage
// on some releases.
int pidfdOpen(std::int64_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }

bool pidfdKill(std::intptr_t fd) {
    return ::syscall(SYS_pidfd_send_signal, static_cast<int>(fd), SIGKILL, nullptr, 0) == 0;
}

bool isAllDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<ProcessEntry>> listProcesses() {
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc", ec);
    if (ec) return std::nullopt;
    std::vector<ProcessEntry> out;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (!isAllDigits(name)) continue;
        const std::int64_t pid = std::stoll(name);
        auto exe = readExeLink(pid);
        if (!exe) continue;  // gone meanwhile, a kernel thread, or not ours to look at
        out.push_back({pid, std::filesystem::path(*exe).filename().string()});
    }
    return out;
}

// ---- OtherProcess: a process file descriptor pins the process, so the pid
// cannot be handed to another process while we hold it. ----

std::optional<OtherProcess> OtherProcess::open(std::int64_t pid) {
    const int fd = pidfdOpen(pid);
    if (fd < 0) return std::nullopt;
    return OtherProcess(pid, fd);
}

OtherProcess::OtherProcess(OtherProcess&& other) noexcept
    : pid_(other.pid_), handle_(std::exchange(other.handle_, -1)) {}

OtherProcess& OtherProcess::operator=(OtherProcess&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        pid_ = other.pid_;
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

OtherProcess::~OtherProcess() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::optional<std::string> OtherProcess::imagePath() const {
    auto path = readExeLink(pid_);
    // Still alive after the read means the link belonged to this process and
    // not to a newcomer with the same pid.
    pollfd p{static_cast<int>(handle_), POLLIN, 0};
    if (!path || ::poll(&p, 1, 0) != 0) return std::nullopt;
    return path;
}

// A signal cannot set an exit code; SIGKILL is the unconditional end.
bool OtherProcess::terminate() { return pidfdKill(handle_); }

bool OtherProcess::waitGone(std::chrono::milliseconds limit) {
    pollfd p{static_cast<int>(handle_), POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int r = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

// ---- KillGroup ----

std::unique_ptr<KillGroup> KillGroup::create() { return std::unique_ptr<KillGroup>(new KillGroup(-1)); }
KillGroup::~KillGroup() = default;
// Children started with Command::dieWithParent already end with this process.
bool KillGroup::add(std::int64_t) { return true; }

}  // namespace vpn::platform
