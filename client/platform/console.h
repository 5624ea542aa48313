// Console attachment and Ctrl+C for a program that may be started without a
// console, and whether an output stream is a terminal a person watches.
#pragma once

namespace vpn::platform {

// Joins the parent's console so command output reaches the user; keeps a
// redirection the caller set up. Nothing to do where programs always inherit
// their streams.
void attachParentConsole();

// While it lives, Ctrl+C does not end this process: a foreground child that
// shares the console gets it, ends, and the caller reports how it ended.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    void* saved_;
};

// Whether standard error is a terminal (not a file or a pipe), so that a
// progress line may be redrawn in place.
bool stderrIsTerminal();

}  // namespace vpn::platform
