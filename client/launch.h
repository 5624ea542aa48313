// One start of the engine as the supervisor makes it: a fresh configuration,
// leftovers ended, a free control port, the engine's own check, the launch
// line at the head of client.log, and the kill-on-close group.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/process.h"

namespace vpn {

// A started engine and the log file its output goes to.
struct Launched {
    std::shared_ptr<platform::Process> process;
    std::optional<platform::OutputFile> log;
};

// Puts `port` in place of the first default control address in
// client-config.json.
Status rewriteClashPort(int port);

// "[15:04:05] launch: node=\"name\" clash=127.0.0.1:PORT killedOrphans=N\n"
// with the local time of `at`.
std::string launchLine(std::chrono::system_clock::time_point at, const std::string& node, const std::string& clash,
                       int killedOrphans);

// Starts the engine for the active profile; `endOrphans` ends leftover
// engines and returns how many it ended.
Result<Launched> launchEngine(const std::function<int()>& endOrphans);

}  // namespace vpn
