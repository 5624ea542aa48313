#include "commands.h"

#include <cstdio>

#include <fmt/format.h>

#include "config.h"
#include "engine.h"
#include "enginejob.h"
#include "link.h"
#include "paths.h"
#include "platform/console.h"
#include "singbox.h"
#include "store.h"

namespace vpn {

// Asks this process's manager: a command-line process never starts a managed
// connection, so this reports "not connected" whatever a desktop client
// elsewhere is doing.
Status cmdStatus(const Args&) {
    fmt::print("{}\n", connectionManager().connected() ? "状态: 已连接" : "状态: 未连接");
    return {};
}

Status cmdImport(const Args& args) {
    if (args.size() < 2) return Error("用法: vpnclient import <tunlet://...>");
    auto profile = parseLink(args[1]);
    if (!profile) return profile.error();
    if (auto st = saveProfile(*profile); !st) return st;
    fmt::print("已导入节点: {} ({})\n", profile->Name, profile->Server);
    fmt::print("配置已保存到: {}\n", storePath());
    return {};
}

namespace {

// The selected node, rendered into the engine's configuration.
Result<Profile> renderActiveProfile() {
    auto profile = loadProfile();
    if (!profile) return wrap("未找到已导入的节点,请先 import", profile.error());
    if (auto st = renderClientConfig(*profile); !st) return st.error();
    return profile;
}

}  // namespace

Status cmdCheck(const Args&) {
    auto profile = renderActiveProfile();
    if (!profile) return profile.error();
    const EngineRun run = singboxCheck(runConfigPath());
    if (!run.status) return Error(fmt::format("配置校验失败: {}\n{}", run.status.error().text, run.output));
    fmt::print("配置校验通过 ✓\n");
    return {};
}

// The plain foreground run for debugging: no orphan clean-up, no port
// substitution, no supervision; the engine's output goes to this console.
Status cmdConnect(const Args&) {
    auto profile = renderActiveProfile();
    if (!profile) return profile.error();
    fmt::print("连接 {} ({}) ...\n", profile->Name, profile->Server);
    fmt::print("前台运行,Ctrl+C 断开。(需管理员权限以创建 TUN 网卡)\n");
    std::fflush(stdout);
    const platform::InterruptGuard ctrlCEndsTheEngineNotUs;
    return runForeground(runConfigPath(), dataDir());
}

Status cmdCleanup(const Args&) {
    fmt::print("已清理本安装目录下残留的 sing-box 进程: {} 个\n", killOrphanSingbox());
    return {};
}

}  // namespace vpn
