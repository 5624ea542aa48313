/*
 * Implements the file helpers with POSIX calls. Atomic writes go through a TempFile beside the
 * target: mkostemp creates it, and it is chmod-ed, filled and fsync-ed. It is then renamed over
 * the target to replace it, or hard-linked to create only, after which the folder is synced. The
 * temporary name is unlinked on every path where it was not renamed. Folders are created with mode
 * 0700, and ensurePrivateDir also checks an existing folder's type, owner and write bits.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "platform/fileio.h"
#include "platform/syserror_posix.h"

namespace vpn::platform {
namespace {

namespace fs = std::filesystem;

// A bare file name has an empty parent, which becomes "." so mkdir, mkostemp and the folder sync
// act on the current folder.
std::string parentOf(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// write may store fewer bytes than asked, so the loop drops what was written and retries; it also
// retries after a signal interrupt.
Status writeAll(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError("write", path, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Makes a rename or link in `dir` survive a power cut. Best effort: some file
// systems refuse to sync a folder, and the data is already safe in the file.
void syncFolder(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// A fully written and flushed file beside the target, removed again unless
// it is handed over by a rename.
class TempFile {
public:
    // Same folder as the target, so the later rename or link stays within one file system. The
    // leading dot hides the file from plain listings, and XXXXXX is the part mkostemp replaces in
    // path_.
    explicit TempFile(const std::string& target)
        : path_(fs::path(parentOf(target)) / ("." + fs::path(target).filename().string() + ".tmp-XXXXXX")) {}
    ~TempFile() {
        if (!kept_) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    Status write(std::string_view bytes, unsigned mode) {
        // mkostemp rewrites path_ in place with the name it chose and creates that file
        // exclusively with mode 0600.
        const int fd = ::mkostemp(path_.data(), O_CLOEXEC);
        if (fd < 0) {
            kept_ = true;  // nothing was created
            return systemError("open", path_, errno);
        }
        Status st = fill(fd, bytes, mode);
        // The file is closed even after a failed fill. A close error is reported only when nothing
        // failed before it.
        if (::close(fd) != 0 && st) st = systemError("close", path_, errno);
        return st;
    }
    const std::string& path() const { return path_; }
    void handedOver() { kept_ = true; }

private:
    Status fill(int fd, std::string_view bytes, unsigned mode) {
        // The requested bits are set before any content, so they are in place before the rename or
        // link exposes the file.
        if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return systemError("chmod", path_, errno);
        if (auto st = writeAll(fd, bytes, path_); !st) return st;
        // Flushing before the rename means a crash cannot leave the target name on an empty or
        // partial file.
        if (::fsync(fd) != 0) return systemError("sync", path_, errno);
        return {};
    }

    std::string path_;
    bool kept_ = false;
};

}  // namespace

Result<std::string> readWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file maps to notFoundError, so callers can tell it from other open
        // failures.
        if (errno == ENOENT) return notFoundError();
        return systemError("open", path, errno);
    }
    std::string out;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved first because close may change it.
            const int err = errno;
            ::close(fd);
            return systemError("read", path, err);
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

Status createPrivateDirs(const std::string& dir) {
    fs::path sofar;
    // Walks the path one component at a time. For "/a/b", the root "/" is skipped, then "/a" and
    // "/a/b" are made; an empty part from a trailing slash is skipped too.
    for (const auto& part : fs::path(dir)) {
        sofar /= part;
        if (part.empty() || part == sofar.root_path()) continue;
        // EEXIST is accepted for any existing entry, even a file, and existing folders keep their
        // permissions. The stat below catches a non-folder.
        if (::mkdir(sofar.c_str(), 0700) == 0 || errno == EEXIST) continue;
        return systemError("mkdir", sofar.string(), errno);
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return systemError("stat", dir, errno);
    // When dir exists but is not a folder, this is reported as a mkdir failure with ENOTDIR.
    if (!S_ISDIR(st.st_mode)) return systemError("mkdir", dir, ENOTDIR);
    return {};
}

Status writeFileAtomic(const std::string& path, std::string_view bytes, unsigned mode) {
    const std::string dir = parentOf(path);
    if (auto st = createPrivateDirs(dir); !st) return st;
    TempFile tmp(path);
    if (auto st = tmp.write(bytes, mode); !st) return st;
    // If the rename fails, tmp's destructor unlinks the temporary file.
    if (::rename(tmp.path().c_str(), path.c_str()) != 0) return systemError("rename", path, errno);
    // After the rename the temporary name is the target, so it must not be unlinked.
    tmp.handedOver();
    syncFolder(dir);
    return {};
}

Result<bool> writeNewFileAtomic(const std::string& path, std::string_view bytes, unsigned mode) {
    const std::string dir = parentOf(path);
    if (auto st = createPrivateDirs(dir); !st) return st.error();
    TempFile tmp(path);
    if (auto st = tmp.write(bytes, mode); !st) return st.error();
    // link() fails instead of replacing, which makes "create if missing" atomic.
    if (::link(tmp.path().c_str(), path.c_str()) != 0) {
        // The existing file is untouched, and tmp's destructor removes the temporary file.
        if (errno == EEXIST) return false;
        return systemError("link", path, errno);
    }
    // tmp is not handed over: its destructor unlinks the temporary name, while the new link keeps
    // the content under path.
    syncFolder(dir);
    return true;
}

// ---- WritableFile ----

Result<WritableFile> WritableFile::open(const std::string& path, Mode mode, unsigned perms) {
    // perms apply only when the file is created and are reduced by the umask; an existing file
    // keeps its bits. truncate empties an existing file, and append writes at its end.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::truncate ? O_TRUNC : O_APPEND);
    const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(perms));
    if (fd < 0) return systemError("open", path, errno);
    return WritableFile(fd, path);
}

// Closes the current descriptor before taking the other's; self-assignment does nothing.
WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

WritableFile::~WritableFile() { close(); }

// Setting -1 makes close idempotent, so the destructor after an explicit close does nothing.
void WritableFile::close() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

// On a closed file the descriptor is -1, so the write fails with EBADF and returns an error.
Status WritableFile::write(std::string_view bytes) { return writeAll(static_cast<int>(handle_), bytes, path_); }

Status WritableFile::sync() {
    if (::fsync(static_cast<int>(handle_)) != 0) return systemError("sync", path_, errno);
    return {};
}

// ---- private folders ----

namespace {

// Why an existing folder may not be trusted, or nothing when it may.
std::optional<std::string> untrustedBecause(const struct stat& st) {
    // Works on lstat data, so a link is refused before its target is considered. The returned text
    // is the reason shown in the refusal.
    if (S_ISLNK(st.st_mode)) return "它是符号链接";
    if (!S_ISDIR(st.st_mode)) return "它不是文件夹";
    if (st.st_uid != ::geteuid()) return "它属于其他用户";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "其他用户可以写入";
    return std::nullopt;
}

}  // namespace

Status ensurePrivateDir(const std::string& dir) {
    // Only the last folder is created, so a missing parent fails here with ENOENT. An existing
    // entry goes on to the checks.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return systemError("mkdir", dir, errno);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return systemError("stat", dir, errno);
    if (auto why = untrustedBecause(st)) {
        return Error(fmt::format("下载目录不安全，拒绝使用: {} ({})", dir, *why));
    }
    return {};
}

Status markExecutable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return systemError("stat", path, errno);
    // Keeps the current permission bits, special bits included, and adds the owner's execute bit,
    // so 0644 becomes 0744.
    if (::chmod(path.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0) return systemError("chmod", path, errno);
    return {};
}

}  // namespace vpn::platform
