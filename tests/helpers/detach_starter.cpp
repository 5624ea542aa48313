// detach-starter PROGRAM [ARGS...]: starts PROGRAM detached, prints its pid
// and exits at once, so a test can see the program outlive its starter.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: detach-starter PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    auto pid = vpn::platform::startDetached(args);
    if (!pid) {
        std::fprintf(stderr, "%s\n", pid.error().text.c_str());
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(*pid));
    return 0;
}
