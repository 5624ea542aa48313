// The installer download: one HTTP attempt that resumes a partial file, the
// retrying loop around it with the digest check, and the stall watch that
// ends an attempt whose body has stopped arriving.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/task.h"
#include "common/result.h"
#include "updateenv.h"

namespace vpn {

inline constexpr int kDownloadAttempts = 5;
inline constexpr std::chrono::seconds kStallLimit{30};
inline constexpr std::chrono::seconds kStallTick{5};

// Counts what an attempt receives into the progress record and notes when
// the last byte came, for the stall watch on another thread.
struct progReader {
    progReader(otaProgress& progress, task::Timer& clock);
    void read(std::int64_t n);  // n bytes arrived
    void touch();               // now counts as the last arrival
    task::TimePoint lastTime() const;

    otaProgress& progress;
    task::Timer& clock;
    std::atomic<std::int64_t> last;  // clock ticks of the last arrival
};

// Whether a body that last sent a byte at `last` counts as stalled at `now`.
bool stalled(task::TimePoint last, task::TimePoint now);

// A file's size; 0 when it cannot be read.
std::int64_t fileSize(const std::string& path);
// Lower-case hex SHA-256 of a file, read piece by piece.
Result<std::string> sha256File(const std::string& path);

// One attempt: asks for the bytes after what `partPath` already holds and
// appends them (or starts over when the server ignores the range). The file
// never grows past a positive expected size.
Status downloadChunk(const std::string& url, const std::string& partPath, std::int64_t expectedSize,
                     const UpdateEnv& env = {});

// Up to five attempts into target + ".part", then the digest check (letter
// case ignored) and the move to `target`. A wrong digest deletes the part.
Status resumableDownload(const std::string& url, const std::string& target, const std::string& sha256Hex,
                         std::int64_t expectedSize, const UpdateEnv& env = {});

}  // namespace vpn
