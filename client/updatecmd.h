// The `update` command: check, and unless asked only to check, download and
// hand over to the installer with a progress bar on standard error.
#pragma once

#include <cstdint>
#include <string>

#include "cli.h"
#include "updateprogress.h"

namespace vpn {

// Options -check, -force, -h; a malformed line exits 2.
Status cmdUpdate(const Args& args);

// "15.0 MB", "512.0 KB", "900 B" (1 MB = 1024 KB = 1048576 bytes).
std::string formatBytes(std::int64_t n);

// Turns progress snapshots into what standard error shows. On a terminal one
// line is redrawn in place; elsewhere (a log, a pipe) a plain line is written
// at each phase, retry note and tenth of the download.
class ProgressView {
public:
    explicit ProgressView(bool terminal) : terminal_(terminal) {}
    // The text to write for this snapshot; empty when nothing changed.
    std::string update(const ProgressSnapshot& s);
    // Ends a redrawn line so later output starts on a line of its own.
    std::string finish();

private:
    bool terminal_;
    std::string shown_;  // the terminal line now on screen
    std::string lastPhase_;
    std::string lastNote_;
    int lastTenth_ = -1;
};

}  // namespace vpn
