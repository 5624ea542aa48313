/*
 * Runs the client's `serve` command as a child process on a free loopback port, with its output
 * going to a temporary file. The constructor returns only once the server answers an HTTP probe.
 * It throws if the process exits or stays silent for 20 seconds. The destructor kills the process
 * and deletes the output file. `send` builds each request against `origin()`.
 */
#include "served_ui.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/freeport.h"
#include "support/scratch.h"

namespace vpn::test {

ServedUI::ServedUI(const std::vector<std::string>& extraArgs) {
    port_ = platform::freeLoopbackPort();
    // mkstemp replaces the X's with a unique name and creates the file; only the name is kept, and
    // the file is reopened truncated with mode 0600.
    outPath_ = (std::filesystem::temp_directory_path() / "serve-out-XXXXXX").string();
    const int fd = mkstemp(outPath_.data());
    if (fd >= 0) close(fd);
    auto out = platform::OutputFile::createTruncated(outPath_, 0600);
    if (!out) throw std::runtime_error(out.error().text);

    platform::Command cmd;
    cmd.args = {VPNCLIENT_BIN, "serve", "-port", std::to_string(port_)};
    cmd.args.insert(cmd.args.end(), extraArgs.begin(), extraArgs.end());
    cmd.output = platform::Output::file;
    // `out` lives only until the constructor returns, so the file is handed over before `start`
    // runs.
    cmd.file = &*out;
    cmd.dieWithParent = true;
    auto started = platform::start(cmd);
    if (!started) throw std::runtime_error(started.error().text);
    process_ = std::move(*started);

    // A probe with any reply counts as up. The 20 ms wait on the process after each failed probe
    // leaves the loop early if serve has already exited.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        http::Request probe;
        probe.url = origin() + "/api/oauth/authurl";
        probe.timeout = std::chrono::seconds(2);
        if (http::systemClient().send(probe)) return;
        if (process_->waitFor(std::chrono::milliseconds(20))) break;
    }
    // Reached on timeout or early exit; the message carries what serve printed.
    throw std::runtime_error("serve did not answer: " + output());
}

ServedUI::~ServedUI() {
    if (process_) {
        process_->kill();
        process_->wait();
    }
    std::error_code ec;
    // The error code is ignored so a missing file cannot make the destructor throw.
    std::filesystem::remove(outPath_, ec);
}

std::string ServedUI::output() const { return readFile(outPath_); }

http::Reply ServedUI::send(const std::string& method, const std::string& target, const std::string& body,
                           const http::Headers& headers) {
    http::Request r;
    r.method = method;
    r.url = origin() + target;
    r.headers = headers;
    r.body = body;
    r.timeout = std::chrono::seconds(30);
    auto reply = http::systemClient().send(r);
    // A failed request is reported, but an empty Reply is still returned so the caller's own
    // checks run.
    EXPECT_TRUE(reply) << method << " " << target << ": " << reply.error().text;
    return reply ? *reply : http::Reply{};
}

}  // namespace vpn::test
