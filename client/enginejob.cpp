#include "enginejob.h"

#include <filesystem>
#include <mutex>
#include <thread>

#include "common/text.h"
#include "engine.h"
#include "paths.h"
#include "platform/freeport.h"

namespace vpn {
namespace {

// A folder in the form two spellings of it compare equal: lexically
// cleaned, without a trailing separator, in lower case.
std::string folderKey(const std::string& folder) {
    std::filesystem::path p = std::filesystem::path(folder).lexically_normal();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return text::asciiLower(p.string());
}

// Ends one candidate if its image lies in the folder; true when it was ended.
bool endIfInFolder(std::int64_t pid, const std::string& wantFolder) {
    auto proc = platform::OtherProcess::open(pid);
    if (!proc) return false;
    const auto image = proc->imagePath();
    if (!image) return false;
    if (folderKey(std::filesystem::path(*image).parent_path().string()) != wantFolder) return false;
    if (!proc->terminate()) return false;
    proc->waitGone(kOrphanWait);
    return true;
}

}  // namespace

int killOrphanSingbox() { return killOrphanSingboxIn(installDir()); }

int killOrphanSingboxIn(const std::string& folder, std::chrono::milliseconds pauseAfter) {
    const auto processes = platform::listProcesses();
    if (!processes) return 0;
    const std::string wantFolder = folderKey(folder);
    const std::string wantName = text::asciiLower(singboxFileName());
    int ended = 0;
    for (const auto& p : *processes) {
        if (text::asciiLower(p.exeName) != wantName) continue;
        if (endIfInFolder(p.pid, wantFolder)) ++ended;
    }
    if (ended > 0) std::this_thread::sleep_for(pauseAfter);
    return ended;
}

platform::KillGroup* ensureKillJob() {
    static std::mutex mu;
    // Kept until the process ends: closing it is what ends the engines.
    static platform::KillGroup* job = nullptr;
    std::lock_guard<std::mutex> lk(mu);
    if (job == nullptr) job = platform::KillGroup::create().release();
    return job;
}

void tieToParent(const platform::Process& engine) {
    if (auto* job = ensureKillJob()) job->add(engine.pid());
}

int pickFreePort() { return platform::freeLoopbackPort(); }

}  // namespace vpn
