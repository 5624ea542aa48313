// The desktop client with a stand-in for its UI service, which serves a page
// that polls its state as the real one does. Prints "port N" once the
// listener is open, "auto-connect" and then "connected" when the silent
// connect at start brings the tunnel up, "disconnect" and "quit" at the end.
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "connectops.h"
#include "desktop/shell.h"
#include "singbox.h"
#include "startup.h"
#include "store.h"

namespace {

httplib::Server server;
std::atomic<int> polls{0};

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

vpn::GuiServices services() {
    vpn::GuiServices s;
    s.openListener = []() -> vpn::Result<int> {
        server.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                "<!doctype html><html><body style='margin:0;background:#1e1b22;color:#ead19c;"
                "font:28px sans-serif'><p style='padding:40px'>Velmora-VPN 界面</p><script>"
                "setInterval(function(){fetch('/api/state');},600);</script></body></html>",
                "text/html; charset=utf-8");
        });
        server.Get("/api/state", [](const httplib::Request&, httplib::Response& res) {
            ++polls;
            res.set_content("{}", "application/json");
        });
        server.Get("/test/polls", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::to_string(polls.load()), "text/plain");
        });
        const int port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0) return vpn::Error("listen failed");
        std::printf("port %d\n", port);
        std::fflush(stdout);
        return port;
    };
    s.serveUI = [] { std::thread([] { server.listen_after_bind(); }).detach(); };
    s.pruneImportedNodes = [] { vpn::pruneImportedNodes(); };
    s.migrateLegacyStartupTask = [] { vpn::migrateLegacyStartupTask(); };
    s.startBackgroundTasks = [] {};
    s.loadSavedUILang = [] {};
    s.uiEnglish = [] { return false; };
    s.connected = [] { return false; };
    s.reconnecting = [] { return false; };
    s.toggleConnectFromTray = [] { say("toggle-connect"); };
    s.silentAutoConnect = [] {
        say("auto-connect");
        vpn::silentAutoConnect();
        while (!vpn::connectionManager().connected()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        say("connected");
    };
    s.disconnect = [] {
        vpn::connectionManager().disconnect();
        say("disconnect");
    };
    return s;
}

}  // namespace

int main() {
    vpn::runGUIWithServices(services());
    say("quit");
    return 0;
}
