// The tunnel engine as a program: where it is, checking a configuration with
// it, and running it in the foreground or as a managed child.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/process.h"

namespace vpn {

// "sing-box" with this system's executable suffix.
std::string singboxFileName();

// The folders the search looks in; the running program's in production.
struct SingboxPlaces {
    std::string installDir;
    std::string workingDir;
};

// "TUNLET_SINGBOX" when set and not empty, unchanged. Otherwise the first
// existing of: the install folder, the working folder, "vendor" beside the
// working folder, "vendor" two levels above the install folder, made
// absolute; else the bare file name for the system's search.
std::string findSingbox();
std::string findSingbox(const SingboxPlaces& places);

// What a finished engine command left: whether it succeeded ("exit status N"
// when not) and everything it wrote to standard output and error.
struct EngineRun {
    Status status;
    std::string output;
};

// Runs the engine with `args`, capturing its combined output.
EngineRun runSingbox(const std::vector<std::string>& args);
// "check -c configPath": success means the engine accepts the configuration.
EngineRun singboxCheck(const std::string& configPath);

// "run -c configPath -D dataDir" writing to this console; returns when the
// engine ends, with "exit status N" for a non-zero exit.
Status runForeground(const std::string& configPath, const std::string& dataDir);

// The supervised start: "run -c configPath -D dataDir", output to `log` (or
// nowhere when null), ended together with this process.
Result<std::unique_ptr<platform::Process>> startManagedSingbox(const std::string& configPath,
                                                               const std::string& dataDir,
                                                               const platform::OutputFile* log);

}  // namespace vpn
