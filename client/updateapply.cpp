/*
 * Downloads, verifies and launches the installer a check found, with at most one apply per process
 * at a time. A process-wide atomic flag is claimed through ApplySlot, whose destructor clears it
 * only if that slot still owns it. otaApply holds the slot for a synchronous apply.
 * handleUpdateApply claims the slot before re-checking and moves it into a detached thread, so the
 * flag stays set until the background download and hand-over finish. A background failure is
 * reported only through the shared progress record's error.
 */
#include "updateapply.h"

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/text.h"
#include "download.h"
#include "paths.h"
#include "platform/fileio.h"
#include "platform/process.h"

namespace vpn {
namespace {

// False while no apply runs. Set only by a successful ApplySlot::claim and cleared only by the
// destructor of the slot that owns it.
std::atomic<bool> applyRunning{false};

// Holds the one apply slot of the process until it is dropped.
class ApplySlot {
public:
    // Compare-exchange from false to true, so among concurrent callers exactly one gets a slot and
    // the rest get nullopt until that slot is destroyed.
    static std::optional<ApplySlot> claim() {
        bool expected = false;
        if (!applyRunning.compare_exchange_strong(expected, true)) return std::nullopt;
        return ApplySlot();
    }
    // The moved-from slot gives up ownership, so its destructor leaves the flag alone. This
    // matters because the slot is moved into the optional and then into the thread's capture, and
    // only the last owner may release it.
    ApplySlot(ApplySlot&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    ApplySlot& operator=(ApplySlot&&) = delete;
    ~ApplySlot() {
        if (held_) applyRunning = false;
    }

private:
    // Reachable only through claim, so every held slot corresponds to a successful
    // compare-exchange.
    ApplySlot() = default;
    bool held_ = true;
};

const char* const kApplyBusy = "更新已在进行中";

// The argument list is the installer path followed by the unattended-install arguments. Success
// means only that the detached process started; nothing waits for it.
Status startInstaller(const std::string& path) {
    if (auto st = platform::markExecutable(path); !st) return st;
    std::vector<std::string> args{path};
    args.insert(args.end(), std::begin(kInstallerArgs), std::end(kInstallerArgs));
    auto pid = platform::startDetached(args);
    if (!pid) return pid.error();
    return {};
}

// The apply itself; the caller holds the slot.
Status applyHeld(const updateInfo& info, const UpdateEnv& env) {
    // Cleared first so page polls never show the phase or error left by an earlier apply.
    env.progress->reset();
    const std::string& file = info.Asset.File;
    // Checked before the name is joined to the folder, so a manifest entry cannot point the
    // download outside the update folder.
    if (!isPlainFileName(file)) return Error(fmt::format("更新清单中的安装包文件名无效: {}", text::quote(file)));
    auto folder = updateFolder();
    if (!folder) return folder.error();
    if (auto st = platform::ensurePrivateDir(*folder); !st) return st;
    const std::string target = joinPath(*folder, file);
    const std::string url = info.BaseURL + "/update/files/" + file;
    // The manifest's hash and size are handed to the download. The phase moves to installing only
    // after the download call succeeds.
    if (auto st = resumableDownload(url, target, info.Asset.SHA256, info.Asset.Size, env); !st) return st;
    env.progress->setPhase("installing");
    return startInstaller(target);
}

}  // namespace

// For example, "setup.exe" passes, while "a/b", "C:x" and even "a..b" fail, because any ".."
// substring is rejected. Bytes of 0x80 and above pass because of the unsigned cast.
bool isPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
    for (const char c : name) {
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

Result<std::string> updateFolder() {
    std::error_code ec;
    const auto tmp = std::filesystem::temp_directory_path(ec);
    // Fails only when the system's temporary folder cannot be determined.
    if (ec) return Error(fmt::format("找不到临时文件夹: {}", ec.message()));
    return joinPath(tmp.string(), "tunlet-update");
}

Status otaApply(const updateInfo& info, const UpdateEnv& env) {
    auto slot = ApplySlot::claim();
    if (!slot) return Error(kApplyBusy);
    return applyHeld(info, env);
}

bool updateApplyRunning() { return applyRunning.load(); }

UiReply handleUpdateApply(const UpdateEnv& env) {
    // Claimed before the check so two presses cannot both pass it.
    auto slot = ApplySlot::claim();
    // If the check fails or finds nothing, the early return destroys the slot and frees the flag
    // for the next press.
    if (!slot) return errorReply(409, kApplyBusy);
    auto info = otaCheck(env);
    if (!info) return errorReply(502, info.error().text);
    if (!info->Available) return errorReply(400, "无可用更新");
    // The thread's lambda owns the slot, so the flag is released when that thread ends. env is
    // captured by value, so its pointers must stay valid for the whole background apply.
    std::thread([slot = std::move(*slot), info = std::move(*info), env] {
        if (auto st = applyHeld(info, env); !st) env.progress->setError(st.error().text);
    }).detach();
    return jsonReply(json::Sorted{{"ok", true}, {"started", true}});
}

UiReply handleUpdateProgress(const UpdateEnv& env) { return jsonReply(progressJson(env.progress->snapshot())); }

}  // namespace vpn
