/*
 * Downloads a file into target.part, resuming across attempts with HTTP ranges, then checks its
 * SHA-256 and renames it into place. fetchWithRetries runs up to kDownloadAttempts calls of
 * downloadChunk with growing pauses, each asking for the bytes after the part file's current size.
 * ChunkWriter turns the reply's head and data callbacks into part-file writes and progress through
 * progReader, while StallWatch, on its own thread, sets the request's cancel flag when
 * progReader's last activity falls too far behind. The part file survives failed attempts and is
 * deleted only when it outgrows the expected size or fails the checksum.
 */
#include "download.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "platform/crypto.h"
#include "platform/fileio.h"

namespace vpn {
namespace {

namespace fs = std::filesystem;

constexpr http::Duration kConnectTimeout{15'000};
constexpr http::Duration kHandshakeTimeout{15'000};
constexpr http::Duration kReplyHeaderTimeout{30'000};
constexpr unsigned kPartFileMode = 0644;
constexpr std::chrono::seconds kRetryStep{2};

// Ends the attempt through the request's cancel flag when nothing has
// arrived for longer than the stall limit; checked every tick.
class StallWatch {
public:
    // The thread starts at construction and uses clock, reader and cancel by reference, so all
    // three must outlive the watch.
    StallWatch(task::Timer& clock, const progReader& reader, std::atomic<bool>& cancel)
        : thread_([this, &clock, &reader, &cancel](std::stop_token stop) {
              while (clock.sleepFor(kStallTick, stop)) {
                  if (stalled(reader.lastTime(), clock.now())) {
                      fired_ = true;
                      cancel = true;
                      return;
                  }
              }
          }) {}

    // Stops the watch; whether it ended the attempt.
    bool finish() {
        // Joining before reading fired_ means the returned answer can no longer change.
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
        return fired_;
    }

private:
    std::atomic<bool> fired_{false};
    std::jthread thread_;
};

std::optional<std::int64_t> contentLength(const http::Headers& headers) {
    const auto v = http::findHeader(headers, "Content-Length");
    if (!v) return std::nullopt;
    try {
        return std::stoll(*v);
    } catch (...) {
        return std::nullopt;
    }
}

// What one attempt does with the reply as it arrives.
class ChunkWriter {
public:
    ChunkWriter(std::string partPath, std::int64_t offset, std::int64_t expected, progReader& reader)
        : path_(std::move(partPath)), offset_(offset), expected_(expected), reader_(reader) {}

    bool onHead(int status, const http::Headers& headers) {
        status_ = status;
        if (status == 416) return true;  // the file is already whole
        if (status != 200 && status != 206) return false;
        const std::int64_t from = status == 200 ? 0 : offset_;  // a 200 ignored the range
        // With no size from the caller, Content-Length is added to the start: a 206 after 1000
        // bytes with Content-Length 500 expects 1500.
        if (const auto len = contentLength(headers); expected_ <= 0 && len && *len > 0) expected_ = from + *len;
        position_ = from;
        reader_.progress.beginAt(from, expected_);
        // A 200 restarts from zero, so the file is truncated; a 206 continues after the bytes
        // already there.
        const auto mode = status == 200 ? platform::WritableFile::Mode::truncate : platform::WritableFile::Mode::append;
        auto file = platform::WritableFile::open(path_, mode, kPartFileMode);
        if (!file) {
            failure_ = file.error();
            return false;
        }
        file_.emplace(std::move(*file));
        return true;
    }

    bool onData(std::string_view data) {
        if (status_ == 416) return true;
        // Bytes past the expected size are cut: with expected 1500, position 1400 and a 300-byte
        // chunk, 100 are written and the attempt fails, so the next attempt finds a full part file
        // and stops.
        const bool tooLong = expected_ > 0 && static_cast<std::int64_t>(data.size()) > expected_ - position_;
        if (tooLong) data = data.substr(0, static_cast<std::size_t>(std::max<std::int64_t>(0, expected_ - position_)));
        if (!data.empty()) {
            if (auto st = file_->write(data); !st) {
                failure_ = st.error();
                return false;
            }
            position_ += static_cast<std::int64_t>(data.size());
            reader_.read(static_cast<std::int64_t>(data.size()));
        }
        if (tooLong) failure_ = Error(fmt::format("下载内容超过清单所写的 {} 字节", expected_));
        return !tooLong;
    }

    // The attempt's outcome once the exchange is over.
    Status finish(const Result<http::Reply>& reply) {
        // A write or size failure is reported first, then a bad HTTP status, then the transport
        // error.
        if (failure_) return *failure_;
        if (status_ != 0 && status_ != 200 && status_ != 206 && status_ != 416) {
            return Error(fmt::format("下载失败 HTTP {}", status_));
        }
        if (!reply) return reply.error();
        // With 416, or when no file was opened, nothing was written and nothing needs syncing.
        if (status_ == 416 || !file_) return {};
        return file_->sync();
    }

private:
    std::string path_;
    std::int64_t offset_;
    std::int64_t expected_;
    progReader& reader_;
    int status_ = 0;
    std::int64_t position_ = 0;
    std::optional<platform::WritableFile> file_;
    std::optional<Error> failure_;
};

http::Request downloadRequest(const std::string& url, std::int64_t offset, const std::atomic<bool>& cancel) {
    http::Request r;
    r.url = url;
    r.connectTimeout = kConnectTimeout;
    r.tlsHandshakeTimeout = kHandshakeTimeout;
    r.replyHeaderTimeout = kReplyHeaderTimeout;  // and no limit on the whole transfer
    // An empty or missing part file sends no range, so the server is asked for the whole file.
    if (offset > 0) r.rangeFrom = offset;
    // The request holds a pointer to the caller's flag, which StallWatch sets to end the exchange.
    r.cancel = &cancel;
    return r;
}

bool sameHex(std::string_view a, std::string_view b) {
    // The comparison also checks lengths, so only letter case is ignored.
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

void removeFile(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// Runs the attempts; the part file is whole (or as whole as the server
// says) when this succeeds.
Status fetchWithRetries(const std::string& url, const std::string& part, std::int64_t expectedSize,
                        const UpdateEnv& env) {
    Error last;
    for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
        // Measured afresh each attempt, since the previous attempt may have appended to the file.
        const std::int64_t have = fileSize(part);
        // An oversize part file is deleted so the next request starts from zero; one of exactly
        // the expected size needs no request.
        if (expectedSize > 0 && have > expectedSize) removeFile(part);
        if (expectedSize > 0 && have == expectedSize) return {};
        if (attempt >= 2) {
            env.progress->setNote(fmt::format("网络中断，正在断点续传 · 重试 {}/{}…", attempt, kDownloadAttempts));
        }
        auto st = downloadChunk(url, part, expectedSize, env);
        if (st) return {};
        last = st.error();
        // Pauses grow with the attempt, 2 s after the first failure and 4 s after the second; none
        // follows the last.
        if (attempt < kDownloadAttempts) env.clock->sleepFor(kRetryStep * attempt);
    }
    return wrap(fmt::format("下载失败(已断点续传重试 {} 次)", kDownloadAttempts), last);
}

}  // namespace

// last starts at construction, so a stall is measured even before any byte arrives.
progReader::progReader(otaProgress& p, task::Timer& c) : progress(p), clock(c), last(c.now().time_since_epoch().count()) {}

void progReader::read(std::int64_t n) {
    if (n <= 0) return;
    progress.add(n);
    touch();
}

void progReader::touch() { last = clock.now().time_since_epoch().count(); }

task::TimePoint progReader::lastTime() const { return task::TimePoint(task::Duration(last.load())); }

// Strictly greater, so a gap exactly equal to kStallLimit is not yet a stall.
bool stalled(task::TimePoint last, task::TimePoint now) { return now - last > kStallLimit; }

std::int64_t fileSize(const std::string& path) {
    std::error_code ec;
    const auto n = fs::file_size(path, ec);
    // An unreadable or missing file counts as empty, which makes the next attempt start from the
    // beginning.
    return ec ? 0 : static_cast<std::int64_t>(n);
}

Result<std::string> sha256File(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error(fmt::format("open {}: cannot read the file", path));
    crypto::Sha256Stream hash;
    // Reads 1 MiB blocks; the last short read is hashed by its gcount, and a hard read error gives
    // an error instead of a digest.
    std::vector<char> buf(1 << 20);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        hash.update(std::string_view(buf.data(), static_cast<std::size_t>(in.gcount())));
    }
    if (in.bad()) return Error(fmt::format("read {}: cannot read the file", path));
    return crypto::hexLower(hash.finish());
}

Status downloadChunk(const std::string& url, const std::string& partPath, std::int64_t expectedSize,
                     const UpdateEnv& env) {
    const std::int64_t offset = fileSize(partPath);
    std::atomic<bool> cancel{false};
    http::Request request = downloadRequest(url, offset, cancel);
    progReader reader(*env.progress, *env.clock);
    ChunkWriter writer(partPath, offset, expectedSize, reader);
    request.sink.onHead = [&](int status, const http::Headers& h) { return writer.onHead(status, h); };
    request.sink.onData = [&](std::string_view d) { return writer.onData(d); };

    // Refreshes the activity time so the stall clock starts with this request.
    reader.touch();
    StallWatch watch(*env.clock, reader, cancel);
    auto reply = env.client->send(request);
    // A fired watch is reported as a stall whatever the writer or reply recorded.
    if (watch.finish()) return Error("连接停滞或中断");
    return writer.finish(reply);
}

Status resumableDownload(const std::string& url, const std::string& target, const std::string& sha256Hex,
                         std::int64_t expectedSize, const UpdateEnv& env) {
    const std::string part = target + ".part";
    if (auto st = fetchWithRetries(url, part, expectedSize, env); !st) return st;
    env.progress->setNote("");
    env.progress->setPhase("verifying");
    auto digest = sha256File(part);
    if (!digest) return digest.error();
    if (!sameHex(*digest, sha256Hex)) {
        // The mismatching file is deleted so a later run starts over instead of resuming it.
        removeFile(part);
        return Error("校验失败:文件 sha256 与清单不符");
    }
    // Any old target is removed first, errors ignored, then the part file takes its name.
    removeFile(target);
    std::error_code ec;
    fs::rename(part, target, ec);
    if (ec) return Error(fmt::format("rename {} {}: {}", part, target, ec.message()));
    return {};
}

}  // namespace vpn
