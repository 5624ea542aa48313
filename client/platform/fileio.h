// Whole-file reads and writes and private folder creation. Files the client
// owns are always replaced whole, so a reader (or a crash) never sees half of
// one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace vpn::platform {

// The whole content of a file. A missing file gives the not-found error.
Result<std::string> readWholeFile(const std::string& path);

// Creates `dir` and every missing parent, private to the current user.
// Folders that already exist are left as they are.
Status createPrivateDirs(const std::string& dir);

// Replaces `path` with `bytes`: a temporary file in the same folder is written,
// flushed to disk and renamed over the target, so the target holds either the
// old or the new content at every moment. Missing folders are created private.
// `mode` gives the file's permission bits where the system has them.
Status writeFileAtomic(const std::string& path, std::string_view bytes, unsigned mode);

// Like writeFileAtomic, but never replaces an existing file: gives false and
// leaves the file alone when `path` already exists (another writer won).
Result<bool> writeNewFileAtomic(const std::string& path, std::string_view bytes, unsigned mode);

// A file written piece by piece (a download), flushed to disk on request.
class WritableFile {
public:
    enum class Mode { truncate, append };
    // Created when missing with the given permission bits.
    static Result<WritableFile> open(const std::string& path, Mode mode, unsigned perms);

    WritableFile(WritableFile&& other) noexcept
        : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}
    WritableFile& operator=(WritableFile&& other) noexcept;
    WritableFile(const WritableFile&) = delete;
    WritableFile& operator=(const WritableFile&) = delete;
    ~WritableFile();

    Status write(std::string_view bytes);
    Status sync();  // to the disk, not just to the system
    void close();

private:
    WritableFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    std::intptr_t handle_;
    std::string path_;
};

// Makes sure `dir` is a folder that only the current user can change: created
// private when missing (its parent must exist); an existing one is refused
// when it is a link, belongs to someone else, or others may write to it.
Status ensurePrivateDir(const std::string& dir);

// Lets the current user run the file, where the system has such a mark.
Status markExecutable(const std::string& path);

}  // namespace vpn::platform
