/*
 * Starts a private Xvfb server on a display number it picks. It tries again on another number when
 * a start fails or loses a race, and it ends the server on destruction. runOnDisplay and
 * screenshot run other programs with DISPLAY pointing at that server.
 */
#include "support/xvfb.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/run.h"

namespace vpn::test {
namespace fs = std::filesystem;

namespace {

std::string findProgram(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const fs::path p = fs::path(dir) / name;
        if (::access(p.c_str(), X_OK) == 0) return p.string();
    }
    return "";
}

bool displayTaken(int n) {
    // A number counts as taken when its lock file or its socket exists.
    return fs::exists("/tmp/.X" + std::to_string(n) + "-lock") || fs::exists("/tmp/.X11-unix/X" + std::to_string(n));
}

}  // namespace

bool Xvfb::installed() { return !findProgram("Xvfb").empty(); }

Xvfb::Xvfb() {
    const std::string program = findProgram("Xvfb");
    if (program.empty()) return;
    // A number far from the usual ones, different per test process; when
    // another process takes the same number first, the server ends at once
    // and the next number is tried.
    int n = 200 + static_cast<int>(::getpid() % 600);
    // Numbers start at 200 + pid % 600, so process 12345 starts at 545. At most 20 servers are
    // started, and the loop stops once display_ is set.
    for (int attempt = 0; attempt < 20 && display_.empty(); ++attempt, ++n) {
        while (displayTaken(n)) ++n;
        platform::Command cmd;
        cmd.args = {program, ":" + std::to_string(n), "-screen", "0", "1280x720x24", "-nolisten", "tcp"};
        cmd.dieWithParent = true;
        auto started = platform::start(cmd);
        if (!started) return;
        std::unique_ptr<platform::Process> server = std::move(*started);
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        bool ended = false;
        // Polls for the socket every 25 ms, up to 200 times (about 5 seconds), stopping early if
        // the server exits.
        for (int i = 0; i < 200 && !fs::exists(socket) && !ended; ++i) {
            ended = server->waitFor(std::chrono::milliseconds(25)).has_value();
        }
        // A socket made by another server while ours gave up on the lock.
        if (!ended) ended = server->waitFor(std::chrono::milliseconds(100)).has_value();
        if (ended) continue;
        // If the server is still running but no socket appeared, it is killed and reaped before
        // the next number is tried.
        if (!fs::exists(socket)) {
            server->kill();
            server->wait();
            continue;
        }
        server_ = std::move(server);
        display_ = ":" + std::to_string(n);
    }
}

Xvfb::~Xvfb() {
    if (!server_) return;
    server_->terminate();
    // Asks the server to end, and kills it if it has not exited within 5 seconds.
    if (!server_->waitFor(std::chrono::seconds(5))) {
        server_->kill();
        server_->wait();
    }
}

std::string runOnDisplay(const std::string& display, std::vector<std::string> args) {
    if (!args.empty() && args[0].find('/') == std::string::npos) args[0] = findProgram(args[0]);
    return runProgram(args, {{"DISPLAY", display}}).out;
}

bool screenshot(const std::string& display, const std::string& pngPath) {
    const std::string import = findProgram("import");
    if (import.empty()) return false;
    fs::create_directories(fs::path(pngPath).parent_path());
    return runProgram({import, "-window", "root", pngPath}, {{"DISPLAY", display}}).exitCode == 0;
}

}  // namespace vpn::test
