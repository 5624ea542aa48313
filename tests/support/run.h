// Test support: run a program to completion and collect what it printed.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vpn::test {

struct RunResult {
    int exitCode = -1;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs `args[0]` with the given arguments, the test's environment plus
// `env` (NAME, VALUE pairs; an empty VALUE unsets NAME) and no standard input.
RunResult runProgram(const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env = {});

// The client under test.
RunResult runClient(const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& env = {});

}  // namespace vpn::test
