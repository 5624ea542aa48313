// Whole-file reads and writes and private folder creation. Files the client
// owns are always replaced whole, so a reader (or a crash) never sees half of
// one.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace vpn::platform
