/*
 * Locates the engine executable and runs it in three ways: as a short command whose combined
 * output is captured, in the foreground on this console, or as a supervised child whose output
 * goes to a log file or is discarded. Each run puts the located path first. The foreground run and
 * the managed start share one argument list. An exit status that is not a success becomes an Error
 * carrying the platform's text for it.
 */
#include "engine.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "paths.h"

namespace vpn {
namespace fs = std::filesystem;

namespace {

// The path is looked up again on each call, so a change to TUNLET_SINGBOX or to the folders takes
// effect at the next start.
std::vector<std::string> runArgs(const std::string& configPath, const std::string& dataDir) {
    return {findSingbox(), "run", "-c", configPath, "-D", dataDir};
}

// A failed status keeps the platform's own description as the error text, e.g. "exit status 1".
Status asStatus(const platform::ExitStatus& s) {
    if (s.success()) return {};
    return Error(s.text());
}

}  // namespace

std::string singboxFileName() { return platform::executableFileName("sing-box"); }

std::string findSingbox(const SingboxPlaces& places) {
    const std::string name = singboxFileName();
    const fs::path install(places.installDir);
    const fs::path working(places.workingDir);
    // The first existing candidate wins, so a copy beside the installed program takes precedence
    // over one in the working folder. With installDir "/opt/t/bin", the last candidate normalizes
    // to "/opt/vendor/" followed by the file name.
    const fs::path candidates[] = {
        install / name,
        working / name,
        working.parent_path() / "vendor" / name,
        install / ".." / ".." / "vendor" / name,
    };
    for (const auto& c : candidates) {
        std::error_code ec;
        // An error from exists counts as "not there", so an unreadable folder just moves the
        // search on to the next candidate.
        if (!fs::exists(c, ec)) continue;
        const fs::path abs = fs::absolute(c, ec);
        // If absolute fails, the candidate as built is used instead; either way lexically_normal
        // folds the ".." steps.
        return (ec ? c : abs).lexically_normal().string();
    }
    return name;
}

std::string findSingbox() {
    const char* env = std::getenv("TUNLET_SINGBOX");
    if (env != nullptr && *env != '\0') return env;
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    // When the working folder cannot be read, "." is used in its place, so the working-folder
    // candidates become relative paths.
    return findSingbox(SingboxPlaces{installDir(), ec ? std::string(".") : cwd.string()});
}

EngineRun runSingbox(const std::vector<std::string>& args) {
    platform::Command cmd;
    cmd.args.push_back(findSingbox());
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    // A check is short, but it should not linger if the client is killed.
    cmd.dieWithParent = true;
    auto ran = platform::runCaptured(cmd);
    // A start failure gives the error with empty output. Otherwise the output is returned even
    // when the exit status is an error, so a failed check still carries the engine's explanation.
    if (!ran) return {ran.error(), ""};
    return {asStatus(ran->status), std::move(ran->output)};
}

EngineRun singboxCheck(const std::string& configPath) { return runSingbox({"check", "-c", configPath}); }

Status runForeground(const std::string& configPath, const std::string& dataDir) {
    platform::Command cmd;
    cmd.args = runArgs(configPath, dataDir);
    cmd.output = platform::Output::console;
    auto proc = platform::start(cmd);
    if (!proc) return proc.error();
    return asStatus((*proc)->wait());
}

Result<std::unique_ptr<platform::Process>> startManagedSingbox(const std::string& configPath,
                                                               const std::string& dataDir,
                                                               const platform::OutputFile* log) {
    platform::Command cmd;
    cmd.args = runArgs(configPath, dataDir);
    cmd.output = log != nullptr ? platform::Output::file : platform::Output::discard;
    cmd.file = log;
    cmd.dieWithParent = true;
    return platform::start(cmd);
}

}  // namespace vpn
