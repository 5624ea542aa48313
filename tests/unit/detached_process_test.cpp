/*
 * Tests platform::startDetached on Linux using /proc and process-id queries. A started program
 * must not be our child and must run in its own session and process group, with its standard
 * streams on /dev/null and its arguments passed unchanged. Failures to start return errors with
 * fixed texts.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/process.h"
#include "support/scratch.h"

using namespace vpn;
using namespace std::chrono_literals;

namespace {

// Ends a detached process at the end of the scope, failed assertions included.
struct DetachedGuard {
    explicit DetachedGuard(std::int64_t p) : pid(p) {}
    ~DetachedGuard() {
        // If the process is already gone, open yields nothing and the guard does nothing;
        // otherwise it waits up to five seconds for the process to exit.
        if (auto other = platform::OtherProcess::open(pid)) {
            other->terminate();
            other->waitGone(5s);
        }
    }
    std::int64_t pid;
};

// Reads a /proc symlink; on failure ec is set and an empty string comes back.
std::string link(std::int64_t pid, const std::string& name) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/" + name, ec).string();
}

}  // namespace

TEST(DetachedStart, RunsTheProgramOnItsOwnWithItsArguments) {
    auto pid = platform::startDetached({"sleep", "30", "/VERYSILENT"});
    ASSERT_TRUE(pid) << pid.error().text;
    DetachedGuard guard(*pid);
    const pid_t p = static_cast<pid_t>(*pid);

    // No child of ours: nothing to wait for, and no signal tied to our end.
    int ws = 0;
    EXPECT_EQ(::waitpid(p, &ws, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // Outside our session and process group, so nothing sent to them reaches it.
    EXPECT_NE(::getsid(p), ::getsid(0));
    EXPECT_NE(::getpgid(p), ::getpgrp());
    for (const char* fd : {"fd/0", "fd/1", "fd/2"}) EXPECT_EQ(link(*pid, fd), "/dev/null") << fd;
    // cmdline ends each argument with a NUL, so the length is given explicitly: 6 for "sleep", 3
    // for "30" and 12 for "/VERYSILENT", 21 in all.
    EXPECT_EQ(test::readFile("/proc/" + std::to_string(*pid) + "/cmdline"), std::string("sleep\0"
                                                                                        "30\0/VERYSILENT\0",
                                                                                        21));
}

TEST(DetachedStart, AProgramThatCannotRunIsAnError) {
    auto missing = platform::startDetached({"/nonexistent/installer.exe"});
    ASSERT_FALSE(missing);
    // Three ways to fail: a missing path, a bare name not found on PATH, and a file without
    // execute permission.
    EXPECT_EQ(missing.error().text, "fork/exec /nonexistent/installer.exe: no such file or directory");

    auto unknown = platform::startDetached({"no-such-installer-anywhere"});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text, "exec: \"no-such-installer-anywhere\": executable file not found in $PATH");

    test::ScratchDataDir dir;
    const std::string plain = (std::filesystem::path(dir.root()) / "not-executable").string();
    test::writeFile(plain, "#!/bin/sh\n");
    auto denied = platform::startDetached({plain});
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().text, "fork/exec " + plain + ": permission denied");
}
