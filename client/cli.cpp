/*
 * Dispatches the command line. The first argument is matched against a fixed built-in table, then
 * against the caller's extra commands. The matching command runs, and its Status becomes exit code
 * 0, or 1 with the error text on standard error. A missing or unknown word prints the usage and
 * exits 1.
 */
#include "cli.h"

#include <fmt/format.h>

#include <cstdio>
#include <iostream>

#include "buildinfo.h"
#include "commands.h"
#include "login.h"
#include "serve.h"
#include "serveraddr.h"
#include "updatecmd.h"

namespace vpn {
namespace {

Status printVersion(const Args&) {
    fmt::print("{}\n", versionLine());
    return {};
}

const std::vector<Command>& commandTable() {
    // clang-format off
    static const std::vector<Command> table = {
        {"import", cmdImport},
        {"login", cmdLogin},
        {"check", cmdCheck},
        {"connect", cmdConnect},
        {"status", cmdStatus},
        {"cleanup", cmdCleanup},
        {"-v", printVersion},
        {"version", printVersion},
        {"--version", printVersion},
        {"sealserver", cmdSealServerArgs},
        {"serve", cmdServe},
        {"update", cmdUpdate},
    };
    // clang-format on
    return table;
}

}  // namespace

const std::string& usageText() {
    static const std::string text =
        "直接运行(双击)打开托盘界面,或使用命令:\n"
        "  vpnclient import <tunlet://...>   导入节点链接\n"
        "  vpnclient check                  校验当前配置\n"
        "  vpnclient connect                前台连接(调试用,需管理员)\n"
        "  vpnclient status                 查看连接状态\n";
    return text;
}

std::string versionLine() { return fmt::format("Tunlet client {}", build::kVersion); }

namespace {

const Command* findCommand(const Args& args, const std::vector<Command>& extra) {
    if (args.empty()) return nullptr;
    // The built-in table is searched first, so an extra command that reuses a built-in word is
    // never reached.
    for (const auto* table : {&commandTable(), &extra}) {
        for (const auto& c : *table) {
            if (c.word == args[0]) return &c;
        }
    }
    return nullptr;
}

}  // namespace

int runCommand(const Args& args, const std::vector<Command>& extra) {
    if (const Command* c = findCommand(args, extra)) {
        const Status st = c->run(args);
        // Flushes standard output before the error goes to standard error, so on a shared console
        // the command's own output appears above the "错误:" line.
        std::fflush(stdout);
        if (!st) {
            fmt::print(stderr, "错误: {}\n", st.error().text);
            return 1;
        }
        return 0;
    }
    // Reached for an empty argument list as well as an unknown word; the usage goes to standard
    // output and the exit code is still 1.
    fmt::print("{}", usageText());
    return 1;
}

}  // namespace vpn
