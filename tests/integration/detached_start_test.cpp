/*
 * Checks that a program started detached outlives its starter: the helper starts sleep and exits,
 * then the test finds the program still running, ends it and sees it go.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"
#include "support/run.h"
#include "support/scratch.h"

using namespace vpn;
using namespace std::chrono_literals;

namespace {

// Takes the state letter after the last ')' of /proc/PID/stat, which steps over a command name
// holding spaces or parentheses; "123 (sleep) S 1" gives 'S', a missing or short file gives '?'.
char processState(std::int64_t pid) {
    const std::string stat = test::readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

}  // namespace

TEST(DetachedStart, TheProgramOutlivesTheProcessThatStartedIt) {
    const auto r = test::runProgram({DETACH_STARTER_BIN, "sleep", "30"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::int64_t pid = std::stoll(r.out);
    auto other = platform::OtherProcess::open(pid);
    ASSERT_TRUE(other.has_value()) << "the detached program ended with its starter";
    // A zombie can still be opened, so the state letter is what shows the program is really alive.
    EXPECT_NE(processState(pid), 'Z');
    EXPECT_FALSE(other->waitGone(200ms));
    other->terminate();
    EXPECT_TRUE(other->waitGone(5s));
}
