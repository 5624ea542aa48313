// The one progress record of an update, shared by the download (which
// writes it) and whoever shows it: the page's progress polls and the update
// command's progress bar.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "common/task.h"
#include "common/json.h"

namespace vpn {

struct ProgressSnapshot {
    std::string phase;  // "", "downloading", "verifying", "installing", "error"
    std::int64_t downloaded = 0;
    std::int64_t total = 0;  // 0 when not known
    double speed = 0;        // bytes per second over the last sample period
    std::string error;
    std::string note;  // a retry remark shown instead of the percentage

    bool operator==(const ProgressSnapshot&) const = default;
};

class otaProgress {
public:
    explicit otaProgress(task::Timer& clock = task::realTimer()) : clock_(clock) {}

    // A download attempt starts at `offset` of `total` bytes; the note stays.
    void beginAt(std::int64_t offset, std::int64_t total);
    void add(std::int64_t n);
    void setPhase(std::string phase);
    void setNote(std::string note);
    void setError(std::string text);  // phase "error"
    // Back to the state before any update, so a new apply never shows the
    // outcome of the previous one.
    void reset();
    ProgressSnapshot snapshot() const;

private:
    task::Timer& clock_;
    mutable std::mutex mu_;
    ProgressSnapshot s_;
    task::TimePoint sampleTime_{};
    std::int64_t sampleBytes_ = 0;
};

// The page's progress object: phase, downloaded, total, speed, error, note.
json::Sorted progressJson(const ProgressSnapshot& s);

// The process-wide record.
otaProgress& updateProgress();

}  // namespace vpn
