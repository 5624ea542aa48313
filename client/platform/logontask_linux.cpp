// Logon tasks as XDG autostart entries: one desktop entry per task, named
// after the task, in the user's autostart folder.
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "common/text.h"
#include "platform/fileio.h"
#include "platform/logontask.h"

namespace vpn::platform {
namespace {

namespace fs = std::filesystem;

std::string autostartDir() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && *config == '/') return (fs::path(config) / "autostart").string();
    const char* home = std::getenv("HOME");
    return (fs::path(home != nullptr ? home : "/") / ".config" / "autostart").string();
}

// One argument of an Exec line: always quoted, with the characters the
// entry format reserves inside quotes escaped, then the value escaped as a
// desktop-entry string (a backslash doubled) and a percent sign doubled.
std::string execArgument(const std::string& arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

std::string entryText(const std::string& name, const std::string& exePath) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           name +
           "\n"
           "Exec=" +
           execArgument(exePath) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

// An entry the desktop was told to skip counts as absent.
bool entryEnabled(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string l = text::trimSpace(line);
        if (l == "Hidden=true" || l == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

class AutostartEntries final : public LogonTasks {
public:
    explicit AutostartEntries(std::string dir) : dir_(std::move(dir)) {}

    bool exists(const std::string& name) override {
        auto text = readWholeFile(path(name));
        return text.ok() && entryEnabled(*text);
    }

    Status create(const std::string& name, const std::string& exePath) override {
        return writeFileAtomic(path(name), entryText(name, exePath), 0644);
    }

    Status remove(const std::string& name) override {
        std::error_code ec;
        fs::remove(path(name), ec);
        if (ec) return Error("remove " + path(name) + ": " + ec.message());
        return {};
    }

private:
    std::string path(const std::string& name) const { return (fs::path(dir_) / (name + ".desktop")).string(); }
    std::string dir_;
};

// Follows the environment at every call, as the user's folder may be set late.
class UserAutostart final : public LogonTasks {
public:
    bool exists(const std::string& name) override { return AutostartEntries(autostartDir()).exists(name); }
    Status create(const std::string& name, const std::string& exePath) override {
        return AutostartEntries(autostartDir()).create(name, exePath);
    }
    Status remove(const std::string& name) override { return AutostartEntries(autostartDir()).remove(name); }
};

}  // namespace

LogonTasks& systemLogonTasks() {
    static UserAutostart tasks;
    return tasks;
}

std::unique_ptr<LogonTasks> autostartEntriesIn(const std::string& dir) {
    return std::make_unique<AutostartEntries>(dir);
}

}  // namespace vpn::platform
