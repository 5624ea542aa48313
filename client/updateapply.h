// Installing what a check found: download the installer into the private
// update folder, verify it, and hand over to it as a detached process. The
// installer then closes this client, installs over it and starts the new
// version.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "uireply.h"
#include "updatecheck.h"
#include "updateenv.h"

namespace vpn {

// The installer's arguments for an unattended install.
inline constexpr const char* kInstallerArgs[] = {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"};

// Whether a name from the manifest can only name a file inside the update
// folder: not empty, no folder separators or drive colons, no "..", no
// control characters.
bool isPlainFileName(std::string_view name);

// "tunlet-update" in the system's temporary folder.
Result<std::string> updateFolder();

// Downloads, verifies and starts the installer; returns once it has been
// started. Refused while another apply of this process runs. The progress
// record starts afresh.
Status otaApply(const updateInfo& info, const UpdateEnv& env = {});

// Whether an apply is under way in this process.
bool updateApplyRunning();

// POST /api/update/apply: checks again and starts the apply in the
// background; 502 with the check's error, 400 "无可用更新", 409 while an
// apply runs. A failure of the background apply shows in the progress record.
UiReply handleUpdateApply(const UpdateEnv& env = {});

// GET /api/update/progress.
UiReply handleUpdateProgress(const UpdateEnv& env = {});

}  // namespace vpn
