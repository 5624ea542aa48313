// ui-serve serve [-port N] [-mock]: the client's `serve` command on its own,
// for tests of the window interface through a real process, with the same
// exit rules as the client's command table.
#include <fmt/format.h>

#include <cstdio>

#include "serve.h"

int main(int argc, char** argv) {
    const vpn::Args args(argv + 1, argv + argc);
    if (args.empty() || args[0] != "serve") {
        std::fputs("usage: ui-serve serve [-port N] [-mock]\n", stderr);
        return 1;
    }
    const vpn::Status st = vpn::cmdServe(args);
    std::fflush(stdout);
    if (!st) {
        fmt::print(stderr, "错误: {}\n", st.error().text);
        return 1;
    }
    return 0;
}
