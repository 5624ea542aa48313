// The desktop tests share one virtual display, started before the first test
// and ended after the last; without Xvfb every test is skipped.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vpn::test {

// ":N", or empty when no display could be started.
const std::string& testDisplay();

#define REQUIRE_DISPLAY()                                                                      \
    do {                                                                                       \
        if (::vpn::test::testDisplay().empty())                                                \
            GTEST_SKIP() << "Xvfb is not installed (or did not start): no display to test on"; \
    } while (0)

// Where the tests leave screenshots for people to look at.
std::string shotPath(const std::string& name);

}  // namespace vpn::test
