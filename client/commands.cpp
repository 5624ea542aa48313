#include "commands.h"

#include <fmt/format.h>

#include "enginejob.h"
#include "link.h"
#include "paths.h"
#include "store.h"

namespace vpn {

// A command-line process never starts a managed connection, so it always
// reports "not connected", whatever a desktop client elsewhere is doing.
Status cmdStatus(const Args&) {
    fmt::print("状态: 未连接\n");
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

Status cmdCleanup(const Args&) {
    fmt::print("已清理本安装目录下残留的 sing-box 进程: {} 个\n", killOrphanSingbox());
    return {};
}

}  // namespace vpn
