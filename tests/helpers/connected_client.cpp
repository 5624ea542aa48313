// connected-client MARKER: connects the process's manager to the active node
// (the data folder and engine come from the environment), writes MARKER once
// the engine runs and waits to be killed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "singbox.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: connected-client MARKER\n", stderr);
        return 2;
    }
    auto& mgr = vpn::connectionManager();
    if (auto st = mgr.connect(); !st) {
        std::fprintf(stderr, "connect: %s\n", st.error().text.c_str());
        return 1;
    }
    while (!mgr.connected()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string tmp = std::string(argv[1]) + ".tmp";
    std::ofstream(tmp) << "connected\n";
    std::rename(tmp.c_str(), argv[1]);
    for (;;) ::pause();
}
