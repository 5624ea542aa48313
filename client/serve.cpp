#include "serve.h"

#include <fmt/format.h>

#include <cstdio>
#include <stop_token>
#include <thread>

#include "common/flags.h"
#include "common/task.h"
#include "platform/httpserver.h"
#include "publicip.h"
#include "traffic.h"
#include "uimux.h"
#include "uiservice.h"

namespace vpn {

std::atomic<bool> mockMode{false};

ServeOptions parseServeOptions(const Args& args) {
    ServeOptions o;
    FlagSet flags("serve");
    flags.intFlag("port", &o.port, "UI 服务端口");
    flags.boolFlag("mock", &o.mock, "返回模拟的已连接数据");
    flags.parseOrExit(Args(args.begin() + (args.empty() ? 0 : 1), args.end()));
    return o;
}

Status cmdServe(const Args& args) {
    const ServeOptions o = parseServeOptions(args);
    mockMode = o.mock;
    const std::string address = fmt::format("127.0.0.1:{}", o.port);
    fmt::print("UI 服务: http://{}/\n", address);
    std::fflush(stdout);
    auto server = httpd::listen("127.0.0.1", static_cast<int>(o.port));
    if (!server) return server.error();
    // The poller starts once the port is ours and is stopped and joined before
    // the error goes back: a thread still running while the process ends
    // would race the exit's teardown. Mock mode polls nothing: its state is
    // made up.
    std::jthread poller;
    if (!o.mock) {
        poller = std::jthread(
            [](std::stop_token stop) { pollCurrentIP(stop, task::realTimer(), liveTrafficRecord()); });
    }
    return ui::serveRoutes(**server, ui::buildMux());
}

}  // namespace vpn
