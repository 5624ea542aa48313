// The command line: dispatch of the first argument to one command.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vpn {

// Arguments after the program path; args[0] is the command word.
using Args = std::vector<std::string>;
using CommandFn = std::function<Status(const Args&)>;

struct Command {
    std::string_view word;
    CommandFn run;
};

const std::string& usageText();

// Runs one command and returns the process exit code (0, 1; options parsing
// of some commands may end the process with 2 on its own).
// `extra` adds commands that live outside the core (the desktop shell's).
int runCommand(const Args& args, const std::vector<Command>& extra = {});

// The version line without its line end: "Tunlet client 1.1.148".
std::string versionLine();

}  // namespace vpn
