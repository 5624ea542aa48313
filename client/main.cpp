#include <cstdio>

#include "cli.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        // The desktop client is not part of this build yet; say so instead of
        // exiting silently as if it had run.
        std::fputs("错误: 此版本尚未包含桌面界面,请使用命令行\n", stderr);
        return 1;
    }
    vpn::platform::attachParentConsole();
    return vpn::runCommand(vpn::Args(argv + 1, argv + argc));
}
