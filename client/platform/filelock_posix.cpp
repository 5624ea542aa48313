/*
 * Takes an exclusive flock on the lock file, waiting while another holder has it, and wraps the
 * descriptor in a move-only FileLock that unlocks and closes it on destruction or move-assignment.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/filelock.h"
#include "platform/syserror_posix.h"

namespace vpn::platform {

Result<FileLock> FileLock::acquire(const std::string& path) {
    // Close-on-exec: a child (the engine) must not keep the lock alive.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return systemError("open", path, errno);
    // A wait cut short by a signal (EINTR) is retried rather than reported.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        // Saved first because close may overwrite errno.
        const int err = errno;
        ::close(fd);
        return systemError("lock", path, err);
    }
    return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = other.handle_;
        // The moved-from object holds -1, so its destructor releases nothing.
        other.handle_ = -1;
    }
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
    if (handle_ < 0) return;
    const int fd = static_cast<int>(handle_);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    handle_ = -1;
}

}  // namespace vpn::platform
