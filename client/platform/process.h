// Child processes: start with an argument list (never through a shell), wait,
// end; an open file for their output; and a look at other processes for the
// clean-up of engines left behind by an earlier client.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vpn::platform {

// A program's file name as this system spells it ("sing-box" here,
// "sing-box.exe" where executables carry a suffix).
std::string executableFileName(std::string_view base);

// A file opened for writing whose handle a child can inherit as its output.
class OutputFile {
public:
    // Created when missing with the given permission bits, emptied, and
    // written only at its end.
    static Result<OutputFile> createTruncated(const std::string& path, unsigned perms);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    Status write(std::string_view text);
    void close();
    std::intptr_t nativeHandle() const { return handle_; }

private:
    explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

// How a child exited: "exit status N", or "signal: killed" and the like.
struct ExitStatus {
    int code = 0;    // exit code; meaningful when signal is 0
    int signal = 0;  // the signal that ended it, 0 when it exited
    bool success() const { return signal == 0 && code == 0; }
    std::string text() const;
};

// Children that do not write to this console get no console window either.
enum class Output {
    discard,  // standard output and error go nowhere
    console,  // the child writes where this process writes
    file,     // both go to an OutputFile the caller keeps open
    capture,  // both are collected into one text (runCaptured only)
};

struct Command {
    // args[0] is a path, or a bare name looked up in the system's search path.
    std::vector<std::string> args;
    Output output = Output::discard;
    const OutputFile* file = nullptr;  // for Output::file
    // The child is ended when this process ends, however it ends. Holds even
    // when the thread that asked for the start has finished since.
    bool dieWithParent = false;
};

// A started child. Safe to use from several threads at once: one may wait
// while another terminates it. Dropping the handle leaves the child running.
class Process {
public:
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    std::int64_t pid() const { return pid_; }

    ExitStatus wait();
    // The exit status when the child ends within `limit`, else none.
    std::optional<ExitStatus> waitFor(std::chrono::milliseconds limit);
    // Asks the child to end (SIGTERM); nothing once it has been waited for.
    void terminate();
    // Ends the child at once (SIGKILL); nothing once it has been waited for.
    void kill();

private:
    friend Result<std::unique_ptr<Process>> start(const Command& cmd);
    explicit Process(std::int64_t pid) : pid_(pid) {}
    std::optional<ExitStatus> reapIfExited(bool block);
    void sendSignal(int sig);

    std::int64_t pid_;
    std::mutex mu_;
    std::optional<ExitStatus> status_;
};

// Starts a child whose output is discarded, inherited or sent to a file.
// Errors read like `exec: "name": executable file not found in $PATH` or
// "fork/exec PATH: no such file or directory".
Result<std::unique_ptr<Process>> start(const Command& cmd);

// Starts a program that lives on by itself, for a hand-off such as an
// installer that will end this process: it is no child of this process (not
// waited for, not ended with it, not in its job or process group), starts a
// process group and session of its own, opens no console window and has its
// standard streams going nowhere. Gives the new process's ID once the program
// is running; a program that cannot be started is an error, as for start().
Result<std::int64_t> startDetached(const std::vector<std::string>& args);

struct Captured {
    ExitStatus status;
    std::string output;  // standard output and error, interleaved as written
};
// Starts a child, collects its combined output until it ends, and waits.
// With a limit the child is killed when the limit passes; what it printed
// until then is kept and its status tells how it ended.
Result<Captured> runCaptured(const Command& cmd);
Result<Captured> runCaptured(const Command& cmd, std::chrono::milliseconds limit);

// Another process on the machine, opened by its ID so that it stays the same
// process between looking at it and ending it.
class OtherProcess {
public:
    // None when the process is gone or may not be opened.
    static std::optional<OtherProcess> open(std::int64_t pid);

    OtherProcess(OtherProcess&& other) noexcept;
    OtherProcess& operator=(OtherProcess&& other) noexcept;
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;
    ~OtherProcess();

    std::int64_t pid() const { return pid_; }
    // Full path of its executable; none when it cannot be read.
    std::optional<std::string> imagePath() const;
    // Ends it at once with exit code 1 where the system lets the code be set.
    bool terminate();
    // True once it has ended, waiting at most `limit`.
    bool waitGone(std::chrono::milliseconds limit);

private:
    OtherProcess(std::int64_t pid, std::intptr_t handle) : pid_(pid), handle_(handle) {}
    std::int64_t pid_;
    std::intptr_t handle_;
};

struct ProcessEntry {
    std::int64_t pid = 0;
    std::string exeName;  // file name of its executable, without folder
};
// Every process whose executable name can be read; none when the system
// gives no list at all.
std::optional<std::vector<ProcessEntry>> listProcesses();

// A group whose members all end when this process ends. Where the system has
// no such object, membership comes from Command::dieWithParent at start and
// adding is a formality.
class KillGroup {
public:
    static std::unique_ptr<KillGroup> create();  // none on failure
    ~KillGroup();
    KillGroup(const KillGroup&) = delete;
    KillGroup& operator=(const KillGroup&) = delete;
    bool add(std::int64_t pid);

private:
    explicit KillGroup(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

}  // namespace vpn::platform
