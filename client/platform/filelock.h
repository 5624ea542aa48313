// An exclusive lock shared between processes through a lock file. The system
// drops the lock when its holder ends, so a killed process never leaves it held.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"

namespace vpn::platform {

class FileLock {
public:
    // Waits until the lock on `path` is free and takes it. The lock file is
    // created (private to the user) when missing; its folder must exist.
    static Result<FileLock> acquire(const std::string& path);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(std::intptr_t handle) : handle_(handle) {}
    void release();

    std::intptr_t handle_;  // the system's handle of the open lock file; -1 when none
};

}  // namespace vpn::platform
