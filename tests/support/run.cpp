/*
 * Runs a program in a forked child with standard input from /dev/null and standard output and
 * error sent to two temporary files. It waits for the child, reads both files back into a
 * RunResult and deletes them.
 */
#include "support/run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/scratch.h"

namespace vpn::test {
namespace {

std::string tempPath(const char* tag) {
    std::string t = (std::filesystem::temp_directory_path() / (std::string("vpnclient-run-") + tag + "-XXXXXX")).string();
    // mkstemp creates the file, so the child can open it below without O_CREAT. The descriptor is
    // closed at once because only the name is passed on.
    const int fd = mkstemp(t.data());
    if (fd >= 0) close(fd);
    return t;
}

}  // namespace

RunResult runProgram(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env) {
    const std::string outPath = tempPath("out");
    const std::string errPath = tempPath("err");
    RunResult r;
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
        const int err = open(errPath.c_str(), O_WRONLY | O_TRUNC);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (const auto& [k, v] : env) {
            if (v.empty()) unsetenv(k.c_str());
            else setenv(k.c_str(), v.c_str(), 1);
        }
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv does no PATH search, so args[0] must be a path. If execv returns, the child leaves
        // with 127 through _exit, skipping the parent's atexit handlers and stream flushes.
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return r;
}

RunResult runClient(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env) {
    // VPNCLIENT_BIN becomes argv[0], ahead of the caller's arguments, so it must be a path execv
    // can run.
    std::vector<std::string> full{VPNCLIENT_BIN};
    full.insert(full.end(), args.begin(), args.end());
    return runProgram(full, env);
}

}  // namespace vpn::test
