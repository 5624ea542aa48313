// fake-sing-box: the tunnel engine's stand-in for tests. The client runs it
// through "TUNLET_SINGBOX" with its fixed command lines:
//
//   version [-n]               the version block, or only "1.12.0" with -n
//   check -c FILE              validates FILE as the engine's check does: JSON
//                              (comments allowed), strict keys per object type,
//                              JSON types, type values, duplicate tags, the
//                              engine's construction checks and the local
//                              rule-set files. Silent exit 0 when valid; else
//                              "FATAL[0000] <message>" on standard error, exit 1
//   run -c FILE [-D DIR]       the same checks, then serves the control
//                              interface on experimental.clash_api
//                              .external_controller (GET /connections,
//                              GET /proxies/{name}, bearer "secret") until
//                              SIGTERM or SIGINT, then exits 0
//
// -D DIR (either command) changes into DIR first, creating it when missing,
// so a relative -c and relative rule-set paths are taken from there.
// Standard output and error carry no colour codes.
//
// Switches, read from the environment (the client's children inherit it):
//
//   FAKE_SINGBOX_EXIT_NOW=1          run fails at start: a FATAL line, then exit
//   FAKE_SINGBOX_EXIT_AFTER_MS=N     run ends by itself N ms after it started
//   FAKE_SINGBOX_EXIT_CODE=N         the code for the two above (default 1)
//   FAKE_SINGBOX_NO_PORT=1           run never opens the control port
//   FAKE_SINGBOX_IGNORE_TERM=1       run ignores SIGTERM and SIGINT
//   FAKE_SINGBOX_FLOOD=N             check and run first write N bytes of log
//                                    lines to standard error
//   FAKE_SINGBOX_NOW_TAG=TAG         "now" of urltest groups (default: their
//                                    first member)
//   FAKE_SINGBOX_DOWN_BPS=N          growth of downloadTotal per second (default
//                                    1000000)
//   FAKE_SINGBOX_UP_BPS=N            growth of uploadTotal per second (default
//                                    250000)
//   FAKE_SINGBOX_CHECK_FAIL=TEXT     check (and run) fail with TEXT, whatever
//                                    the configuration
//   FAKE_SINGBOX_RECORD=FILE         every invocation appends "PID ARGS..." to
//                                    FILE, so tests can count starts
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "configcheck.h"
#include "controller.h"
#include "log.h"

namespace {

using fake::Json;
using fake::Level;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

std::int64_t envInt(const char* name, std::int64_t fallback) {
    const std::string v = env(name);
    if (v.empty()) return fallback;
    try {
        return std::stoll(v);
    } catch (...) {
        return fallback;
    }
}

bool envOn(const char* name) {
    const std::string v = env(name);
    return !v.empty() && v != "0" && v != "false";
}

int fatal(const std::string& message) {
    std::fputs(fmt::format("FATAL[{:04d}] {}\n", fake::secondsSinceStart(), message).c_str(), stderr);
    return 1;
}

struct CommandLine {
    std::vector<std::string> positional;
    std::vector<std::string> configs;
    std::string directory;
    bool nameOnly = false;
    std::string fault;
};

// The engine's global flags in their short and long forms, anywhere on the line.
CommandLine parseArgs(int argc, char** argv) {
    CommandLine cl;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto takeValue = [&](const std::string& longName, std::string& out) {
            if (a.rfind(longName + "=", 0) == 0) {
                out = a.substr(longName.size() + 1);
            } else if (i + 1 < argc) {
                out = argv[++i];
            } else {
                cl.fault = "flag needs an argument: " + a;
            }
        };
        if (a == "-c" || a == "--config" || a.rfind("--config=", 0) == 0) {
            std::string v;
            takeValue("--config", v);
            cl.configs.push_back(v);
        } else if (a == "-D" || a == "--directory" || a.rfind("--directory=", 0) == 0) {
            takeValue("--directory", cl.directory);
        } else if (a == "--disable-color") {
        } else if (a == "-n" || a == "--name-only") {
            cl.nameOnly = true;
        } else if (a.size() > 1 && a[0] == '-') {
            cl.fault = "unknown flag: " + a;
        } else {
            cl.positional.push_back(a);
        }
    }
    return cl;
}

void record(int argc, char** argv) {
    const std::string path = env("FAKE_SINGBOX_RECORD");
    if (path.empty()) return;
    std::string line = std::to_string(::getpid());
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    line += "\n";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const auto n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

void flood(fake::Log& log) {
    const std::int64_t bytes = envInt("FAKE_SINGBOX_FLOOD", 0);
    std::int64_t written = 0;
    for (int n = 0; written < bytes; ++n) {
        const std::string line = fmt::format("WARN[0000] flood line {:08d} {:->48}\n", n, "");
        log.raw(line);
        written += static_cast<std::int64_t>(line.size());
    }
}

int version(const CommandLine& cl) {
    if (cl.nameOnly) {
        std::puts("1.12.0");
        return 0;
    }
    std::fputs(
        "sing-box version 1.12.0\n"
        "\n"
        "Environment: go1.24.5 linux/amd64\n"
        "Tags: with_gvisor,with_quic,with_dhcp,with_wireguard,with_utls,with_acme,with_clash_api,with_tailscale\n"
        "Revision: 0f5b1a9d3c7e2b4a6d8f0e1c3b5a7d9f2e4c6b8a\n"
        "CGO: disabled\n",
        stdout);
    return 0;
}

// Loads and checks the configuration and prints its warnings; the FATAL
// text when it fails, construction faults prefixed with `buildPrefix`.
std::optional<std::string> loadConfig(const std::string& path, Json& doc, const std::string& buildPrefix) {
    if (const std::string forced = env("FAKE_SINGBOX_CHECK_FAIL"); !forced.empty()) return forced;
    fake::CheckedConfig checked = fake::checkConfigFile(path);
    for (const auto& w : checked.warnings) {
        std::fputs(fmt::format("WARN[{:04d}] {}\n", fake::secondsSinceStart(), w).c_str(), stderr);
    }
    if (checked.fatal) {
        const bool decoding =
            checked.fatal->rfind("read config", 0) == 0 || checked.fatal->rfind("decode config", 0) == 0;
        return decoding ? *checked.fatal : buildPrefix + *checked.fatal;
    }
    doc = std::move(checked.doc);
    return std::nullopt;
}

int check(const std::string& configPath) {
    fake::Log log;
    flood(log);
    Json doc;
    if (auto e = loadConfig(configPath, doc, "")) return fatal(*e);
    return 0;
}

// Waits for SIGTERM or SIGINT (unless ignored) or the exit-after time;
// returns the process's exit code.
int waitForEnd(fake::Log& log, const sigset_t& stopSignals) {
    const std::int64_t exitAfter = envInt("FAKE_SINGBOX_EXIT_AFTER_MS", -1);
    for (;;) {
        timespec wait{};
        wait.tv_sec = exitAfter >= 0 ? exitAfter / 1000 : 3600;
        wait.tv_nsec = exitAfter >= 0 ? (exitAfter % 1000) * 1000000 : 0;
        const int sig = ::sigtimedwait(&stopSignals, nullptr, &wait);
        if (sig == SIGTERM || sig == SIGINT) {
            log.line(Level::info, "sing-box closing");
            return 0;
        }
        if (sig < 0 && errno == EAGAIN && exitAfter >= 0) {
            log.line(Level::error, fmt::format("stand-in ending itself after {} ms", exitAfter));
            return static_cast<int>(envInt("FAKE_SINGBOX_EXIT_CODE", 1));
        }
    }
}

void configureLog(fake::Log& log, const Json& doc) {
    const Json l = doc.contains("log") && doc["log"].is_object() ? doc["log"] : Json::object();
    log.configure(l.value("level", ""), l.value("timestamp", false), l.value("output", ""), l.value("disabled", false));
}

void logInbounds(fake::Log& log, const Json& doc) {
    if (!doc.contains("inbounds") || !doc["inbounds"].is_array()) return;
    for (const auto& in : doc["inbounds"]) {
        const std::string type = in.value("type", "");
        const std::string tag = in.value("tag", type);
        log.line(Level::info, fmt::format("inbound/{}[{}]: started{}", type, tag, type == "tun" ? " at tun0" : ""));
    }
}

int run(const std::string& configPath) {
    const bool ignoreTerm = envOn("FAKE_SINGBOX_IGNORE_TERM");
    // Blocked before any thread starts, so only the wait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    if (ignoreTerm) {
        ::signal(SIGTERM, SIG_IGN);
        ::signal(SIGINT, SIG_IGN);
    } else {
        sigaddset(&stopSignals, SIGTERM);
        sigaddset(&stopSignals, SIGINT);
    }
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    fake::Log log;
    flood(log);
    Json doc;
    if (auto e = loadConfig(configPath, doc, "create service: ")) return fatal(*e);
    if (envOn("FAKE_SINGBOX_EXIT_NOW")) {
        fatal("start service: stand-in told to fail at start");
        return static_cast<int>(envInt("FAKE_SINGBOX_EXIT_CODE", 1));
    }
    configureLog(log, doc);
    logInbounds(log, doc);

    const Json clash = doc.contains("experimental") ? doc["experimental"].value("clash_api", Json::object()) : Json();
    const std::string address = clash.is_object() ? clash.value("external_controller", "") : "";
    fake::ControllerOptions options{clash.is_object() ? clash.value("secret", "") : "", env("FAKE_SINGBOX_NOW_TAG"),
                                    envInt("FAKE_SINGBOX_DOWN_BPS", 1000000), envInt("FAKE_SINGBOX_UP_BPS", 250000)};
    fake::Controller controller(doc, options);
    if (!address.empty() && !envOn("FAKE_SINGBOX_NO_PORT")) {
        if (auto e = controller.listen(address)) return fatal("start service: " + *e);
        log.line(Level::info, "clash-api: restful api listening at " + address);
    }
    log.line(Level::info, "sing-box started (0.01s)");
    const int code = waitForEnd(log, stopSignals);
    controller.stop();
    return code;
}

// Enters -D's folder, creating it first when missing.
std::optional<std::string> enterDirectory(const std::string& dir) {
    if (dir.empty()) return std::nullopt;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (::chdir(dir.c_str()) != 0) return "chdir " + dir + ": " + std::strerror(errno);
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    record(argc, argv);
    const CommandLine cl = parseArgs(argc, argv);
    if (!cl.fault.empty()) {
        std::fputs(("Error: " + cl.fault + "\n").c_str(), stderr);
        return fatal(cl.fault);
    }
    if (cl.configs.size() > 1) return fatal("the stand-in reads one -c file only");
    if (auto e = enterDirectory(cl.directory)) return fatal(*e);
    const std::string command = cl.positional.empty() ? "" : cl.positional.front();
    if (cl.positional.size() > 1)
        return fatal("unknown command \"" + cl.positional[1] + "\" for \"sing-box " + command + "\"");
    const std::string config = cl.configs.empty() ? "config.json" : cl.configs.front();
    if (command == "version") return version(cl);
    if (command == "check") return check(config);
    if (command == "run") return run(config);
    return fatal("unknown command \"" + command + "\" for \"sing-box\"");
}
