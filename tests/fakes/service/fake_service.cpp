/*
 * Runs an HTTP or HTTPS server on a background thread whose every handler funnels into serve():
 * each request is recorded, then matched by method and path against scripted replies, with
 * once-only replies used before the standing one. A reply can be held back by a delay, cut to a
 * byte range, paced in pieces or stalled partway. Every wait goes through mu_ and stopCv_, so
 * stop() setting stopping_ releases them all before it stops the server and joins the thread. For
 * HTTPS the constructor creates an authority and writes its certificate to a temporary folder that
 * the destructor removes.
 */
#include "fakes/service/fake_service.h"

#include <fcntl.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "fakes/service/test_authority.h"

namespace vpn::test {
namespace {

// Headers the library adds to a request on arrival; the client never sent them.
bool addedByLibrary(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// mkdtemp replaces the XXXXXX in place, so tmpl comes back holding the name of the folder it
// created.
std::string makeTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fake-service-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("fake service: mkdtemp failed");
    return tmpl;
}

// The status, body and optional Content-Range value a reply is actually sent with, after any range
// is applied.
struct Slice {
    int status;
    std::string body;
    std::optional<std::string> contentRange;
};

// "bytes=N-" or "bytes=N-M" against the whole body; anything else is ignored.
Slice applyRange(const ScriptedReply& r, const std::string& rangeHeader) {
    Slice whole{r.status, r.body, std::nullopt};
    // Only replies scripted with RangeMode::honour are cut; rfind with position 0 tests that the
    // header starts with "bytes=".
    if (r.range != RangeMode::honour || rangeHeader.rfind("bytes=", 0) != 0) return whole;
    const std::string span = rangeHeader.substr(6);
    const auto dash = span.find('-');
    // A leading dash, the suffix form "bytes=-N", is not handled and gets the whole body.
    if (dash == std::string::npos || dash == 0) return whole;
    const std::size_t size = r.body.size();
    const std::size_t from = std::stoull(span.substr(0, dash));
    if (from >= size) return Slice{416, "", "bytes */" + std::to_string(size)};
    std::size_t to = size - 1;
    // The end is clamped to the last byte: against a 10-byte body both "bytes=4-" and "bytes=4-50"
    // give 206 with 6 bytes and "bytes 4-9/10".
    if (dash + 1 < span.size()) to = std::min<std::size_t>(to, std::stoull(span.substr(dash + 1)));
    return Slice{206, r.body.substr(from, to - from + 1),
                 "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + std::to_string(size)};
}

}  // namespace

FakeService::FakeService(Scheme scheme) : scheme_(scheme) {
    // Plain HTTP needs no authority, folder or PEM file, so caPemPath_ stays empty.
    if (scheme_ != Scheme::https) return;
    authority_ = std::make_unique<TestAuthority>();
    tempDir_ = makeTempDir();
    caPemPath_ = (std::filesystem::path(tempDir_) / "ca.pem").string();
    // The PEM file exists before start(), so a test can point the client at it first.
    std::ofstream(caPemPath_, std::ios::binary) << authority_->certificatePem();
}

AddressLock::AddressLock(const std::string& address, int port) {
    const auto path =
        std::filesystem::temp_directory_path() / ("vpnclient-test-" + address + "-" + std::to_string(port) + ".lock");
    // The file name carries the address and port, so every process using the same pair contends on
    // one file; O_CLOEXEC keeps the descriptor out of child processes.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) throw std::runtime_error("fake service: cannot open " + path.string());
    // flock blocks until no other holder remains and is retried when a signal interrupts it;
    // closing the descriptor in the destructor releases the lock.
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) throw std::runtime_error("fake service: cannot lock " + path.string());
    }
}

AddressLock::~AddressLock() {
    if (fd_ >= 0) ::close(fd_);
}

FakeService::~FakeService() {
    // Stopping first means no handler still runs when the folder is removed; removal errors are
    // ignored through ec.
    stop();
    if (!tempDir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(tempDir_, ec);
    }
}

void FakeService::start(const std::string& address, int port) {
    // Port 0 picks a free port, so only a fixed port takes the lock, and emplace blocks until any
    // other process using that pair has released it.
    if (port != 0) fixedAddress_.emplace(address, port);
    if (scheme_ == Scheme::https) {
        // The certificate names the address given here, so the client's name check passes only
        // when it connects by that same address.
        const ServerIdentity id = authority_->issueServer(address);
        server_ = std::make_unique<httplib::SSLServer>(id.cert.get(), id.key.get());
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    if (!server_->is_valid()) throw std::runtime_error("fake service: server set-up failed");
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    // All methods share one handler; serve() picks the reply from the scripted routes.
    server_->Get(".*", handler).Post(".*", handler).Put(".*", handler).Patch(".*", handler).Delete(".*", handler);
    server_->Options(".*", handler);
    server_->set_tcp_nodelay(true);
    // The library counts this timeout in seconds, so an idle kept-alive connection is held for at
    // most one.
    server_->set_keep_alive_timeout(1);
    address_ = address;
    // Without SO_REUSEPORT (the library's default adds it) two services on one
    // address and port fail loudly instead of sharing each other's requests.
    server_->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // bind_to_any_port returns the chosen port or -1, and a failed bind_to_port is mapped to -1,
    // so port_ <= 0 means failure either way.
    port_ = port == 0 ? server_->bind_to_any_port(address) : (server_->bind_to_port(address, port) ? port : -1);
    if (port_ <= 0) throw std::runtime_error("fake service: cannot listen on " + address);
    // The accept loop runs on thread_, which stop() joins.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only works once the accept loop runs.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeService::stop() {
    {
        std::lock_guard lk(mu_);
        // stopping_ is set under mu_ before the notify, so a waiter cannot miss it; nothing resets
        // it, so a stopped service stays stopping.
        stopping_ = true;
    }
    stopCv_.notify_all();
    if (server_) server_->stop();
    // The destructor calls stop() again; the join happens only while thread_ is still joinable.
    if (thread_.joinable()) thread_.join();
}

std::string FakeService::baseURL() const {
    const char* scheme = scheme_ == Scheme::https ? "https" : "http";
    return std::string(scheme) + "://" + address_ + ":" + std::to_string(port_);
}

void FakeService::reply(const std::string& method, const std::string& path, ScriptedReply r) {
    std::lock_guard lk(mu_);
    // operator[] creates the route on first use; a later call replaces the standing reply.
    routes_[{method, path}].standing = std::move(r);
}

void FakeService::replyOnce(const std::string& method, const std::string& path, ScriptedReply r) {
    std::lock_guard lk(mu_);
    // Queued in order; each is consumed by exactly one request.
    routes_[{method, path}].once.push_back(std::move(r));
}

std::vector<RecordedRequest> FakeService::requests() const {
    std::lock_guard lk(mu_);
    // Returned as a copy under the lock, since the server thread appends concurrently.
    return requests_;
}

ScriptedReply FakeService::nextReply(const std::string& method, const std::string& path) {
    std::lock_guard lk(mu_);
    // HEAD is looked up as GET, so a scripted GET also answers HEAD.
    const auto it = routes_.find({method == "HEAD" ? "GET" : method, path});
    if (it == routes_.end() || (it->second.once.empty() && !it->second.standing)) {
        return ScriptedReply(404, "404 page not found\n").withContentType("text/plain; charset=utf-8");
    }
    Route& route = it->second;
    // The standing reply is copied out and stays for later requests.
    if (route.once.empty()) return *route.standing;
    ScriptedReply r = std::move(route.once.front());
    route.once.pop_front();
    return r;
}

void FakeService::record(const httplib::Request& req) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    // The query is taken from the raw target after the first '?', as sent.
    const auto q = req.target.find('?');
    if (q != std::string::npos) rec.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
        if (!addedByLibrary(k)) rec.headers.emplace_back(k, v);
    }
    rec.body = req.body;
    // The lock covers only the append; building the record touches no shared state.
    std::lock_guard lk(mu_);
    requests_.push_back(std::move(rec));
}

bool FakeService::waitUnlessStopping(std::chrono::milliseconds d) {
    std::unique_lock lk(mu_);
    // wait_for with a predicate returns true once stopping_ is set, so this is true only when the
    // whole delay passed without stop(): a 500 ms delay with stop() at 100 ms returns false.
    return !stopCv_.wait_for(lk, d, [this] { return stopping_; });
}

void FakeService::waitForStop() {
    std::unique_lock lk(mu_);
    stopCv_.wait(lk, [this] { return stopping_; });
}

void FakeService::serve(const httplib::Request& req, httplib::Response& res) {
    // Ranges are the script's business: left in place, the library would cut
    // every body to the requested range whatever the scripted status.
    const_cast<httplib::Request&>(req).ranges.clear();
    // Recording comes before the reply is chosen or delayed, so requests() shows a request even
    // while its reply is pending.
    record(req);
    const ScriptedReply r = nextReply(req.method, req.path);
    // A delay cut short by stop() answers a bare 503 instead of the scripted reply.
    if (r.delay.count() > 0 && !waitUnlessStopping(r.delay)) {
        res.status = 503;
        return;
    }
    Slice slice = applyRange(r, req.get_header_value("Range"));
    if (slice.contentRange) res.set_header("Content-Range", *slice.contentRange);
    deliver(r, slice.status, std::move(slice.body), res);
}

void FakeService::deliver(const ScriptedReply& r, int status, std::string body, httplib::Response& res) {
    res.status = status;
    // Scripted headers are set after Content-Range, which serve() already added.
    for (const auto& [k, v] : r.headers) res.set_header(k, v);
    // Pacing is checked first, so a reply both paced and stalled is only paced.
    if (r.paceBytes > 0) {
        const std::size_t size = body.size();
        res.set_content_provider(
            size, r.contentType,
            [this, body = std::move(body), piece = r.paceBytes, pause = r.pacePause](
                std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                // The pause comes before each piece, the first included; stop() ends the transfer
                // by returning false.
                if (!waitUnlessStopping(pause)) return false;
                // Each write is capped by the piece size, the length the library asks for and the
                // bytes left: with a piece of 4 and 10 bytes left, 4 are written.
                return sink.write(body.data() + offset, std::min({length, piece, body.size() - offset}));
            });
        return;
    }
    if (!r.stall) {
        res.set_content(body, r.contentType);
        return;
    }
    const std::size_t size = body.size();
    // Clamped so a stall point past the end cannot read beyond the body.
    const std::size_t sendFirst = std::min(r.stallBytes, size);
    res.set_content_provider(
        size, r.contentType,
        [this, body = std::move(body), sendFirst](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // Bytes before sendFirst go out; the next call blocks until stop() and returns false.
            // stallAfter(10) on a 25-byte body declares 25 bytes, sends 10, then hangs.
            if (offset < sendFirst) {
                return sink.write(body.data() + offset, std::min(length, sendFirst - offset));
            }
            waitForStop();
            return false;
        });
}

}  // namespace vpn::test
