// The pieces of one engine start that are not the engine itself: the control
// port put into the configuration and the launch line.
#include "launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "clashapi.h"
#include "paths.h"
#include "support/scratch.h"

using namespace vpn;

TEST(Launch, RewriteReplacesOnlyTheFirstDefaultAddress) {
    test::ScratchDataDir scratch;
    test::writeFile(runConfigPath(), R"({"a":"127.0.0.1:9190","b":"127.0.0.1:9190"})");
    ASSERT_TRUE(rewriteClashPort(43210));
    EXPECT_EQ(test::readFile(runConfigPath()), R"({"a":"127.0.0.1:43210","b":"127.0.0.1:9190"})");
    struct stat st {};
    ASSERT_EQ(::stat(runConfigPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Launch, RewriteWithoutAConfigurationFails) {
    test::ScratchDataDir scratch;
    auto st = rewriteClashPort(43210);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().isNotFound());
}

TEST(Launch, LineQuotesTheNodeName) {
    const std::string line = launchLine(std::chrono::system_clock::now(), "东京 \"A\"\\1", "127.0.0.1:43210", 2);
    EXPECT_TRUE(std::regex_match(
        line, std::regex(
                  R"(\[\d\d:\d\d:\d\d\] launch: node="东京 \\"A\\"\\\\1" clash=127\.0\.0\.1:43210 killedOrphans=2\n)")))
        << line;
}
