// engine-parent PIDFILE CONFIG DATADIR: starts a managed engine (the one
// "TUNLET_SINGBOX" names) the way the supervisor does, writes its pid to
// PIDFILE and waits to be killed. The start happens on a thread that ends
// at once, as a supervisor task may, which must not end the engine.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "engine.h"
#include "enginejob.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: engine-parent PIDFILE CONFIG DATADIR\n", stderr);
        return 2;
    }
    static std::unique_ptr<vpn::platform::Process> engine;  // the handle outlives the thread
    std::int64_t pid = 0;
    std::thread([&] {
        auto started = vpn::startManagedSingbox(argv[2], argv[3], nullptr);
        if (!started) {
            std::fprintf(stderr, "start: %s\n", started.error().text.c_str());
            return;
        }
        engine = std::move(*started);
        vpn::tieToParent(*engine);
        pid = engine->pid();
    }).join();
    if (pid == 0) return 1;
    const std::string tmp = std::string(argv[1]) + ".tmp";
    std::ofstream(tmp) << pid << "\n";
    std::rename(tmp.c_str(), argv[1]);
    for (;;) ::pause();
}
