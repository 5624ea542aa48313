/*
 * Writes log lines to standard error, or to a file opened for appending, and filters them by a
 * minimum level. configure sets the level, the timestamp mode, the output and the off switch. line
 * drops messages that are below the minimum or written while logging is off, and prefixes the
 * others with either whole seconds since start or a local time stamp. raw skips the filter, and
 * every write is flushed.
 */
#include "log.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

namespace fake {
namespace {

// Set during static initialisation, so elapsed seconds count from program load.
const auto kStart = std::chrono::steady_clock::now();

const char* levelName(Level l) {
    switch (l) {
        case Level::trace:
            return "TRACE";
        case Level::debug:
            return "DEBUG";
        case Level::info:
            return "INFO";
        case Level::warn:
            return "WARN";
        case Level::error:
            return "ERROR";
        case Level::fatal:
            return "FATAL";
    }
    // Reached only for a value outside the enumerators.
    return "INFO";
}

// Any unrecognised or empty text gives trace, the lowest level, so nothing is filtered.
Level parseLevel(const std::string& s) {
    if (s == "debug") return Level::debug;
    if (s == "info") return Level::info;
    if (s == "warn" || s == "warning") return Level::warn;
    if (s == "error") return Level::error;
    if (s == "fatal" || s == "panic") return Level::fatal;
    return Level::trace;  // also the engine's choice when the level is empty
}

}  // namespace

long secondsSinceStart() {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - kStart).count());
}

Log::Log() : out_(stderr) {}

void Log::configure(const std::string& level, bool timestamp, const std::string& output, bool disabled) {
    min_ = parseLevel(level);
    timestamp_ = timestamp;
    disabled_ = disabled;
    if (!output.empty()) {
        // If the file cannot be opened, output stays on the earlier stream.
        if (std::FILE* f = std::fopen(output.c_str(), "a")) out_ = f;
    }
}

std::string Log::prefix(Level level) const {
    // Seconds are zero-padded to four digits: 7 seconds gives "INFO[0007] ".
    if (!timestamp_) return fmt::format("{}[{:04d}] ", levelName(level), secondsSinceStart());
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%z %Y-%m-%d %H:%M:%S", &local);
    return fmt::format("{} {} ", stamp, levelName(level));
}

void Log::line(Level level, const std::string& message) {
    // Enumerators are declared in rising severity, so "<" compares severity.
    if (disabled_ || level < min_) return;
    raw(prefix(level) + message + "\n");
}

void Log::raw(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out_);
    // Flushing after each write makes every line visible to readers at once.
    std::fflush(out_);
}

}  // namespace fake
