#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "platform/process.h"
#include "platform/syserror_posix.h"

extern char** environ;

namespace vpn::platform {
namespace {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        reset(std::exchange(o.fd_, -1));
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// A child's standard streams are set with dup2, which would be a no-op for a
// descriptor that already is 0, 1 or 2 (possible when this process runs with
// closed standard streams); moving such a descriptor up keeps dup2 honest.
int aboveStdio(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

Result<std::pair<Fd, Fd>> makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Error("pipe: " + errnoText(errno));
    return std::make_pair(Fd(aboveStdio(fds[0])), Fd(aboveStdio(fds[1])));
}

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The search a shell would do, done before forking because the child may only
// call async-signal-safe functions.
Result<std::string> resolveProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* env = std::getenv("PATH");
    const std::string path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t from = 0;
    while (from <= path.size()) {
        std::size_t to = path.find(':', from);
        if (to == std::string::npos) to = path.size();
        std::string dir = path.substr(from, to - from);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        if (isExecutableFile(candidate)) return candidate;
        from = to + 1;
    }
    return Error("exec: \"" + name + "\": executable file not found in $PATH");
}

// Everything the child needs, prepared in the parent.
struct ChildPlan {
    std::string program;
    std::vector<char*> argv;
    int stdinFd = -1;   // -1: inherit
    int outputFd = -1;  // -1: inherit
    int errorPipe = -1;
    bool dieWithParent = false;
    pid_t parent = 0;
};

// A child starts with default signal actions and nothing blocked, whatever
// this process set up. Async-signal-safe.
void resetSignalsForExec() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void execChild(const ChildPlan& plan) {
    if (plan.dieWithParent) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before the death signal was armed.
        if (::getppid() != plan.parent) ::_exit(127);
    }
    resetSignalsForExec();
    if (plan.stdinFd >= 0) ::dup2(plan.stdinFd, 0);
    if (plan.outputFd >= 0) {
        ::dup2(plan.outputFd, 1);
        ::dup2(plan.outputFd, 2);
    }
    ::execve(plan.program.c_str(), plan.argv.data(), environ);
    const int err = errno;
    [[maybe_unused]] const auto n = ::write(plan.errorPipe, &err, sizeof err);
    ::_exit(127);
}

// The death signal a child asks for fires when the *thread* that forked it
// ends, not the process. Forking from one thread that lives as long as the
// process makes "dies with the parent" mean what it says, whichever short
// task asked for the start.
class Spawner {
public:
    static Spawner& instance() {
        static Spawner* s = new Spawner();  // never destroyed: see above
        return *s;
    }

    // The child's pid, or minus fork's errno: errno belongs to the spawner's
    // thread, so the caller could not read it afterwards.
    pid_t fork(const ChildPlan& plan) {
        std::packaged_task<pid_t()> task([&plan] {
            const pid_t pid = ::fork();
            if (pid == 0) execChild(plan);
            return pid < 0 ? -errno : pid;
        });
        auto done = task.get_future();
        {
            std::lock_guard<std::mutex> lk(mu_);
            jobs_.push_back(&task);
        }
        cv_.notify_one();
        return done.get();
    }

private:
    Spawner() {
        std::thread([this] { loop(); }).detach();
    }

    [[noreturn]] void loop() {
        for (;;) {
            std::packaged_task<pid_t()>* job = nullptr;
            {
                std::unique_lock<std::mutex> lk(mu_);
                cv_.wait(lk, [this] { return !jobs_.empty(); });
                job = jobs_.front();
                jobs_.pop_front();
            }
            (*job)();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::packaged_task<pid_t()>*> jobs_;
};

ExitStatus decodeWaitStatus(int ws) {
    ExitStatus s;
    if (WIFEXITED(ws))
        s.code = WEXITSTATUS(ws);
    else if (WIFSIGNALED(ws))
        s.signal = WTERMSIG(ws);
    return s;
}

// Forks and execs; returns the child's pid once exec has succeeded.
Result<pid_t> spawn(const Command& cmd, int outputFd) {
    if (cmd.args.empty()) return Error("exec: no command");
    auto program = resolveProgram(cmd.args[0]);
    if (!program) return program.error();

    ChildPlan plan;
    plan.program = *program;
    for (const auto& a : cmd.args) plan.argv.push_back(const_cast<char*>(a.c_str()));
    plan.argv.push_back(nullptr);
    plan.dieWithParent = cmd.dieWithParent;
    plan.parent = ::getpid();

    Fd devNull;
    if (cmd.output != Output::console) {
        devNull.reset(aboveStdio(::open("/dev/null", O_RDWR | O_CLOEXEC)));
        if (devNull.get() < 0) return Error("open /dev/null: " + errnoText(errno));
        plan.stdinFd = devNull.get();
        plan.outputFd = outputFd >= 0 ? outputFd : devNull.get();
    }
    auto errPipe = makePipe();
    if (!errPipe) return errPipe.error();
    plan.errorPipe = errPipe->second.get();

    const pid_t pid = Spawner::instance().fork(plan);
    if (pid < 0) return Error("fork/exec " + plan.program + ": " + errnoText(-pid));
    errPipe->second.reset();

    int childErr = 0;
    ssize_t n;
    do {
        n = ::read(errPipe->first.get(), &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return pid;
    int ws = 0;
    while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    return Error("fork/exec " + plan.program + ": " + errnoText(childErr));
}

// ---- detached start ----

struct DetachedPlan {
    std::string program;
    std::vector<char*> argv;
    int devNull = -1;
    int pidPipe = -1;    // the middle process reports the grandchild's ID here
    int errorPipe = -1;  // the grandchild reports a failed exec here
    int maxFd = 1024;
};

// Async-signal-safe writes of a fixed-size value; best effort.
template <class T>
void writeValue(int fd, const T& v) {
    [[maybe_unused]] const auto n = ::write(fd, &v, sizeof v);
}

[[noreturn]] void execDetached(const DetachedPlan& plan) {
    resetSignalsForExec();
    ::dup2(plan.devNull, 0);
    ::dup2(plan.devNull, 1);
    ::dup2(plan.devNull, 2);
    // Descriptors opened without close-on-exec by any library must not be
    // held open by a program that outlives this one.
    for (int fd = 3; fd < plan.maxFd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::execve(plan.program.c_str(), plan.argv.data(), environ);
    writeValue(plan.errorPipe, errno);
    ::_exit(127);
}

// Runs in the first fork: a new session leaves this process's group and
// terminal; the second fork leaves the new process to the system's reaper.
[[noreturn]] void detachAndExec(const DetachedPlan& plan) {
    ::setsid();
    const pid_t pid = ::fork();
    if (pid == 0) execDetached(plan);
    const std::int64_t reported = pid > 0 ? pid : -static_cast<std::int64_t>(errno);
    writeValue(plan.pidPipe, reported);
    ::_exit(0);
}

// The middle process's report: the new ID, or the errno of its failed fork.
Result<std::int64_t> readDetachedPid(int fd, const std::string& program) {
    std::int64_t pid = 0;
    ssize_t n;
    do {
        n = ::read(fd, &pid, sizeof pid);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof pid)) return Error("fork/exec " + program + ": the start was interrupted");
    if (pid <= 0) return Error("fork/exec " + program + ": " + errnoText(static_cast<int>(-pid)));
    return pid;
}

std::string readAll(int fd) {
    std::string out;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    return out;
}

// Reads until the writers close the pipe or the deadline passes; then kills
// the child so a hung program cannot hold the caller.
std::string readUntil(int fd, pid_t pid, std::chrono::steady_clock::time_point deadline) {
    std::string out;
    char buf[8192];
    bool killed = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 && !killed) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, killed ? 200 : static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc == 0) {
            if (killed) break;  // a grandchild still holds the pipe: stop waiting for it
            continue;
        }
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) out.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR) break;
    }
    return out;
}

}  // namespace

std::string executableFileName(std::string_view base) { return std::string(base); }

// ---- OutputFile ----

Result<OutputFile> OutputFile::createTruncated(const std::string& path, unsigned perms) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, perms);
    if (fd < 0) return Error("open " + path + ": " + errnoText(errno));
    return OutputFile(aboveStdio(fd));
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

OutputFile::~OutputFile() { close(); }

void OutputFile::close() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

Status OutputFile::write(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(static_cast<int>(handle_), text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Error("write: " + errnoText(errno));
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// ---- ExitStatus ----

std::string ExitStatus::text() const {
    if (signal == 0) return "exit status " + std::to_string(code);
    return "signal: " + lowerFirst(::strsignal(signal));
}

// ---- starting ----

Result<std::unique_ptr<Process>> start(const Command& cmd) {
    if (cmd.output == Output::capture) return Error("exec: capture needs runCaptured");
    int outputFd = -1;
    if (cmd.output == Output::file) {
        if (cmd.file == nullptr || cmd.file->nativeHandle() < 0) return Error("exec: no output file");
        outputFd = static_cast<int>(cmd.file->nativeHandle());
    }
    auto pid = spawn(cmd, outputFd);
    if (!pid) return pid.error();
    return std::unique_ptr<Process>(new Process(*pid));
}

Result<std::int64_t> startDetached(const std::vector<std::string>& args) {
    if (args.empty()) return Error("exec: no command");
    auto program = resolveProgram(args[0]);
    if (!program) return program.error();
    DetachedPlan plan;
    plan.program = *program;
    for (const auto& a : args) plan.argv.push_back(const_cast<char*>(a.c_str()));
    plan.argv.push_back(nullptr);
    const long openMax = ::sysconf(_SC_OPEN_MAX);
    plan.maxFd = openMax > 0 ? static_cast<int>(std::min<long>(openMax, 65536)) : 1024;

    Fd devNull(aboveStdio(::open("/dev/null", O_RDWR | O_CLOEXEC)));
    if (devNull.get() < 0) return Error("open /dev/null: " + errnoText(errno));
    plan.devNull = devNull.get();
    auto pidPipe = makePipe();
    if (!pidPipe) return pidPipe.error();
    auto errPipe = makePipe();
    if (!errPipe) return errPipe.error();
    plan.pidPipe = pidPipe->second.get();
    plan.errorPipe = errPipe->second.get();

    const pid_t middle = ::fork();
    if (middle == 0) detachAndExec(plan);
    if (middle < 0) return Error("fork/exec " + plan.program + ": " + errnoText(errno));
    int ws = 0;
    while (::waitpid(middle, &ws, 0) < 0 && errno == EINTR) {
    }
    pidPipe->second.reset();
    errPipe->second.reset();
    auto pid = readDetachedPid(pidPipe->first.get(), plan.program);
    if (!pid) return pid.error();
    // The error pipe closes at a successful exec, or carries exec's errno.
    int childErr = 0;
    ssize_t n;
    do {
        n = ::read(errPipe->first.get(), &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return Error("fork/exec " + plan.program + ": " + errnoText(childErr));
    return pid;
}

namespace {

Result<Captured> capture(const Command& cmd, std::optional<std::chrono::milliseconds> limit) {
    auto pipe = makePipe();
    if (!pipe) return pipe.error();
    Command c = cmd;
    c.output = Output::capture;
    auto pid = spawn(c, pipe->second.get());
    if (!pid) return pid.error();
    pipe->second.reset();  // so the read ends when the child's copies close
    Captured out;
    out.output = limit ? readUntil(pipe->first.get(), *pid, std::chrono::steady_clock::now() + *limit)
                       : readAll(pipe->first.get());
    if (limit) ::kill(*pid, SIGKILL);  // it may have closed its output and still run
    int ws = 0;
    while (::waitpid(*pid, &ws, 0) < 0 && errno == EINTR) {
    }
    out.status = decodeWaitStatus(ws);
    return out;
}

}  // namespace

Result<Captured> runCaptured(const Command& cmd) { return capture(cmd, std::nullopt); }

Result<Captured> runCaptured(const Command& cmd, std::chrono::milliseconds limit) { return capture(cmd, limit); }

// ---- Process ----
//
// Only a thread holding mu_ reaps the child, and signals are sent under mu_
// only while it is unreaped, so a signal can never reach a later process that
// was given the same pid. A blocking wait first waits without reaping
// (WNOWAIT), outside the lock, then reaps under it.

Process::~Process() {
    std::lock_guard<std::mutex> lk(mu_);
    int ws = 0;
    if (!status_ && ::waitpid(static_cast<pid_t>(pid_), &ws, WNOHANG) == pid_) status_ = decodeWaitStatus(ws);
}

std::optional<ExitStatus> Process::reapIfExited(bool block) {
    const int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    for (;;) {
        siginfo_t si{};
        const int r = ::waitid(P_PID, static_cast<id_t>(pid_), &si, flags);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0 && si.si_pid == 0) return std::nullopt;  // still running
        break;
    }
    std::lock_guard<std::mutex> lk(mu_);
    if (!status_) {
        int ws = 0;
        pid_t r;
        do {
            r = ::waitpid(static_cast<pid_t>(pid_), &ws, 0);
        } while (r < 0 && errno == EINTR);
        // Without a status (someone else reaped it) report a failure rather
        // than a clean exit.
        status_ = r == pid_ ? decodeWaitStatus(ws) : ExitStatus{-1, 0};
    }
    return status_;
}

ExitStatus Process::wait() {
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (status_) return *status_;
    }
    return *reapIfExited(true);
}

std::optional<ExitStatus> Process::waitFor(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (status_) return status_;
        }
        if (auto s = reapIfExited(false)) return s;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

void Process::sendSignal(int sig) {
    std::lock_guard<std::mutex> lk(mu_);
    if (!status_) ::kill(static_cast<pid_t>(pid_), sig);
}

void Process::terminate() { sendSignal(SIGTERM); }
void Process::kill() { sendSignal(SIGKILL); }

}  // namespace vpn::platform
