/*
 * Tests the child-process layer. It covers runCaptured's merged capture and exit text, argument
 * passing without a shell, error texts for failed starts, output sent to a truncated file, timed
 * waits with terminate or kill, and process listing and inspection by pid. Tests that leave a
 * long-running child hand it to a ChildGuard.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "support/childguard.h"
#include "support/env.h"
#include "support/scratch.h"

using namespace vpn;
using namespace std::chrono_literals;

namespace {

// Runs the script through sh -c. This is the only place shell expansion happens, unlike plain
// args.
platform::Command shell(const std::string& script, platform::Output output = platform::Output::discard) {
    platform::Command c;
    c.args = {"sh", "-c", script};
    c.output = output;
    return c;
}

std::unique_ptr<platform::Process> startOrFail(const platform::Command& c) {
    auto p = platform::start(c);
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().text);
    // A failed start is recorded as a test failure and returned as null, so callers must check for
    // null before use.
    return p.ok() ? std::move(*p) : nullptr;
}

}  // namespace

TEST(Process, CapturesBothStreamsInOrderAndTheExitStatus) {
    auto r = platform::runCaptured(shell("echo out; echo err >&2; echo again; exit 3"));
    ASSERT_TRUE(r.ok()) << r.error().text;
    // Both streams reach one capture in the order they were written.
    EXPECT_EQ(r->output, "out\nerr\nagain\n");
    EXPECT_FALSE(r->status.success());
    EXPECT_EQ(r->status.text(), "exit status 3");
}

TEST(Process, CaptureDrainsOutputLargerThanAPipe) {
    // 300000 bytes is more than a pipe holds, so this finishes only if the output is read while
    // the child still runs.
    auto r = platform::runCaptured(shell("head -c 300000 /dev/zero | tr '\\0' x"));
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(r->output, std::string(300000, 'x'));
    EXPECT_TRUE(r->status.success());
}

TEST(Process, ChildInheritsTheEnvironmentAndGetsNoInput) {
    test::ScopedEnv var("VPNCLIENT_PROCESS_TEST", "inherited value");
    // cat returns at once, which shows the child's input is empty instead of waiting for more.
    auto r = platform::runCaptured(shell("printf '%s|' \"$VPNCLIENT_PROCESS_TEST\"; cat; echo end"));
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(r->output, "inherited value|end\n");
}

TEST(Process, ArgumentsReachTheChildUntouchedByAnyShell) {
    platform::Command c;
    c.args = {"printf", "%s\\n", "a b", "$HOME", "*", "'q'"};
    auto r = platform::runCaptured(c);
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(r->output, "a b\n$HOME\n*\n'q'\n");
}

TEST(Process, StartFailuresAreErrors) {
    platform::Command bare;
    bare.args = {"vpnclient-no-such-program"};
    auto r1 = platform::runCaptured(bare);
    ASSERT_FALSE(r1.ok());
    // A bare name is searched on PATH, and a name containing a slash is tried as given. Each has
    // its own error text.
    EXPECT_EQ(r1.error().text, "exec: \"vpnclient-no-such-program\": executable file not found in $PATH");

    platform::Command path;
    path.args = {"/nonexistent-folder/sing-box", "check"};
    auto r2 = platform::start(path);
    ASSERT_FALSE(r2.ok());
    EXPECT_EQ(r2.error().text, "fork/exec /nonexistent-folder/sing-box: no such file or directory");
}

TEST(Process, OutputFileKeepsTheCallersLineFirstAndIsEmptiedOnOpen) {
    test::ScratchDataDir scratch;
    const std::string path = scratch.root() + "/child.log";
    test::writeFile(path, "old content that must go\n");
    // Opening truncates the file, so the old content is gone before anything is written.
    auto file = platform::OutputFile::createTruncated(path, 0644);
    ASSERT_TRUE(file.ok()) << file.error().text;
    ASSERT_TRUE(file->write("[12:00:00] launch\n").ok());
    platform::Command c = shell("echo to-out; echo to-err >&2", platform::Output::file);
    c.file = &*file;
    auto p = startOrFail(c);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->wait().success());
    // The caller's line comes first and both child streams are appended after it.
    EXPECT_EQ(test::readFile(path), "[12:00:00] launch\nto-out\nto-err\n");
}

TEST(Process, WaitWithTimeOutThenTerminateOrKill) {
    struct Case {
        bool useKill;
        const char* text;
    };
    for (const Case c : {Case{false, "signal: terminated"}, Case{true, "signal: killed"}}) {
        auto p = startOrFail(shell("exec sleep 30"));
        ASSERT_NE(p, nullptr);
        test::ChildGuard guard(p.get());
        // waitFor returns nullopt while the child is still running.
        EXPECT_FALSE(p->waitFor(50ms).has_value());
        if (c.useKill)
            p->kill();
        else
            p->terminate();
        const auto status = p->waitFor(5s);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->text(), c.text);
        EXPECT_EQ(p->wait().text(), c.text);  // the same answer once reaped
    }
}

TEST(Process, TerminateFromAnotherThreadWakesABlockedWait) {
    auto p = startOrFail(shell("exec sleep 30"));
    ASSERT_NE(p, nullptr);
    test::ChildGuard guard(p.get());
    platform::ExitStatus seen;
    std::thread waiter([&] { seen = p->wait(); });
    std::this_thread::sleep_for(20ms);
    p->terminate();
    waiter.join();
    EXPECT_EQ(seen.signal, SIGTERM);
    // The child was already reaped by wait, so kill must not send a signal to its pid.
    p->kill();  // after the reap: must not signal anything
}

// The death signal is bound to the thread that forks; a start asked for by a
// short-lived thread must not end the child when that thread finishes.
TEST(Process, DieWithParentChildOutlivesTheThreadThatStartedIt) {
    std::unique_ptr<platform::Process> p;
    std::thread([&] {
        platform::Command c = shell("exec sleep 30");
        c.dieWithParent = true;
        p = startOrFail(c);
    }).join();
    ASSERT_NE(p, nullptr);
    test::ChildGuard guard(p.get());
    EXPECT_FALSE(p->waitFor(300ms).has_value()) << "the child ended with its starting thread";
}

TEST(Process, ListShowsThisProcessAndOtherProcessReadsItsImage) {
    platform::Command sleeper;
    // No sh in between, so the listed image is sleep itself.
    sleeper.args = {"sleep", "30"};  // exec'd directly: its image is known once start returns
    auto p = startOrFail(sleeper);
    ASSERT_NE(p, nullptr);
    test::ChildGuard guard(p.get());
    const auto list = platform::listProcesses();
    ASSERT_TRUE(list.has_value());
    bool found = false;
    for (const auto& e : *list) found = found || (e.pid == p->pid() && e.exeName == "sleep");
    EXPECT_TRUE(found);

    auto other = platform::OtherProcess::open(p->pid());
    ASSERT_TRUE(other.has_value());
    const auto image = other->imagePath();
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(std::filesystem::path(*image).filename(), "sleep");
    // A zero wait reports the process as still alive, without blocking.
    EXPECT_FALSE(other->waitGone(0ms));
    EXPECT_TRUE(other->terminate());
    EXPECT_TRUE(other->waitGone(5s));
    // The pid's owner reaps the child and sees SIGKILL, so OtherProcess::terminate ends it with
    // that signal.
    EXPECT_EQ(p->wait().signal, SIGKILL);
}
