// The commands that have no other home. Each prints its own output and
// returns an error whose text the entry prints after "错误: ".
#pragma once

#include "cli.h"

namespace vpn {

Status cmdStatus(const Args& args);
Status cmdImport(const Args& args);
Status cmdCheck(const Args& args);
Status cmdConnect(const Args& args);
Status cmdCleanup(const Args& args);

}  // namespace vpn
