// Test support: a virtual X display of the test's own, ended with the test.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace vpn::test {

class Xvfb {
public:
    // Whether the Xvfb program is installed; tests that need a display skip without it.
    static bool installed();

    // Starts Xvfb on a free display number with one 1280 x 720 screen and
    // waits until it accepts clients. display() is empty when it could not start.
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& display() const { return display_; }  // ":N"

private:
    std::unique_ptr<platform::Process> server_;
    std::string display_;
};

// Runs a program to its end with DISPLAY set; its standard output.
// A bare program name is looked up in the usual folders.
std::string runOnDisplay(const std::string& display, std::vector<std::string> args);

// Saves the whole screen as a PNG picture (for people to look at); false
// when no screenshot tool is installed.
bool screenshot(const std::string& display, const std::string& pngPath);

}  // namespace vpn::test
