// The engine's log lines: "LEVEL[SSSS] message", or with timestamps
// "-0700 2006-01-02 15:04:05 LEVEL message", without colour.
#pragma once

#include <cstdio>
#include <string>

namespace fake {

enum class Level { trace, debug, info, warn, error, fatal };

class Log {
public:
    Log();
    // Takes "log" of the configuration: level, timestamp, output, disabled.
    // Relative output paths are taken from the working folder.
    void configure(const std::string& level, bool timestamp, const std::string& output, bool disabled);
    void line(Level level, const std::string& message);
    // Written whatever the level: the flood switch's filler.
    void raw(const std::string& text);

private:
    std::string prefix(Level level) const;
    Level min_ = Level::trace;
    bool timestamp_ = false;
    bool disabled_ = false;
    std::FILE* out_;
};

// Seconds since the program started, as the bracketed field shows them.
long secondsSinceStart();

}  // namespace fake
