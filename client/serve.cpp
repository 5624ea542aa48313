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
    // Mock mode starts nothing in the background: its state is made up.
    if (!o.mock) {
        std::thread([] { pollCurrentIP(std::stop_token{}, task::realTimer(), liveTrafficRecord()); }).detach();
    }
    const std::string address = fmt::format("127.0.0.1:{}", o.port);
    fmt::print("UI 服务: http://{}/\n", address);
    std::fflush(stdout);
    auto server = httpd::listen("127.0.0.1", static_cast<int>(o.port));
    if (!server) return server.error();
    return ui::serveRoutes(**server, ui::buildMux());
}

}  // namespace vpn
