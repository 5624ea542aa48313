#include <thread>

#include "platform/process.h"
#include "platform/urlopen.h"

namespace vpn::platform {

void openWithSystemHandler(const std::string& url) {
    Command cmd;
    cmd.args = {"xdg-open", url};
    auto started = start(cmd);
    if (!started) return;
    // Reaped in the background so the handler never lingers as a zombie.
    std::thread([p = std::shared_ptr<Process>(std::move(*started))] { p->wait(); }).detach();
}

}  // namespace vpn::platform
