/*
 * Implements the shared progress record. Every mutator and snapshot take mu_, so the downloading
 * thread and its readers (page polls and the command's painter) always see a consistent copy.
 * Speed is recomputed from the bytes added since the last sample only after at least 300 ms;
 * otherwise the previous speed stays. One function-local static instance serves the whole process.
 */
#include "updateprogress.h"

namespace vpn {
namespace {

// Shorter samples make the shown speed jump about.
constexpr auto kMinSample = std::chrono::milliseconds(300);

}  // namespace

void otaProgress::beginAt(std::int64_t offset, std::int64_t total) {
    std::lock_guard lk(mu_);
    s_.phase = "downloading";
    s_.downloaded = offset;
    s_.total = total;
    s_.speed = 0;
    s_.error.clear();
    // The sample starts at the resume offset, so bytes already on disk do not count toward the
    // speed.
    sampleTime_ = clock_.now();
    sampleBytes_ = offset;
}

void otaProgress::add(std::int64_t n) {
    std::lock_guard lk(mu_);
    s_.downloaded += n;
    const auto now = clock_.now();
    const auto elapsed = now - sampleTime_;
    if (elapsed < kMinSample) return;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // For example, 307200 bytes since a sample 0.4 s old gives 768000 bytes per second, and the
    // sample then restarts from here.
    s_.speed = static_cast<double>(s_.downloaded - sampleBytes_) / seconds;
    sampleTime_ = now;
    sampleBytes_ = s_.downloaded;
}

void otaProgress::setPhase(std::string phase) {
    std::lock_guard lk(mu_);
    s_.phase = std::move(phase);
}

void otaProgress::setNote(std::string note) {
    std::lock_guard lk(mu_);
    s_.note = std::move(note);
}

void otaProgress::setError(std::string text) {
    std::lock_guard lk(mu_);
    s_.phase = "error";
    s_.error = std::move(text);
}

void otaProgress::reset() {
    std::lock_guard lk(mu_);
    s_ = ProgressSnapshot{};
    // Zeroes the sample so the next beginAt starts it afresh.
    sampleTime_ = {};
    sampleBytes_ = 0;
}

ProgressSnapshot otaProgress::snapshot() const {
    std::lock_guard lk(mu_);
    return s_;
}

json::Sorted progressJson(const ProgressSnapshot& s) {
    return json::Sorted{{"phase", s.phase}, {"downloaded", s.downloaded}, {"total", s.total},
                        {"speed", s.speed}, {"error", s.error},           {"note", s.note}};
}

otaProgress& updateProgress() {
    // Function-local static, so it is created on first use and that creation is thread-safe.
    static otaProgress progress;
    return progress;
}

}  // namespace vpn
