#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/httpserver.h"
#include "platform/syserror_posix.h"

namespace vpn::httpd {
namespace {

// Address reuse lets a restarted server take its port while old connections
// linger, but never lets a second listener share it (which is what
// SO_REUSEPORT would allow). No Nagle: a kept-alive connection would
// otherwise wait for the peer's delayed acknowledgement on every reply.
void listenerOptions(int fd) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// One thread per connection, so a request that waits long (a sign-on, a
// download) never holds up the page's polling.
class ThreadPerConnection final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard lk(mu_);
            ++running_;
        }
        std::thread([this, fn = std::move(fn)] {
            fn();
            std::lock_guard lk(mu_);
            --running_;
            idle_.notify_all();
        }).detach();
    }
    void shutdown() override {
        std::unique_lock lk(mu_);
        idle_.wait(lk, [this] { return running_ == 0; });
    }

private:
    std::mutex mu_;
    std::condition_variable idle_;
    int running_ = 0;
};

// Set by the library on arrival; not something the caller sent.
bool addedByLibrary(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

Request toRequest(const httplib::Request& in) {
    Request r;
    r.method = in.method;
    r.path = in.path;
    for (const auto& [k, v] : in.params) r.query.emplace_back(k, v);
    for (const auto& [k, v] : in.headers) {
        if (!addedByLibrary(k)) r.headers.emplace_back(k, v);
    }
    r.body = in.body;
    return r;
}

void fromResponse(const Response& in, httplib::Response& out) {
    out.status = in.status;
    for (const auto& [k, v] : in.headers) out.set_header(k, v);
    out.body = in.body;
}

class LoopbackServer final : public Server {
public:
    LoopbackServer() {
        svr_.new_task_queue = [] { return new ThreadPerConnection(); };
        svr_.set_socket_options(listenerOptions);
        svr_.set_tcp_nodelay(true);
        svr_.set_keep_alive_max_count(1000);
    }

    Status bind(const std::string& host, int port) {
        errno = 0;
        int got = 0;
        if (port == 0) {
            got = svr_.bind_to_any_port(host);
        } else if (svr_.bind_to_port(host, port)) {
            got = port;
        }
        if (got > 0) {
            port_ = got;
            return {};
        }
        const int err = errno;
        const std::string reason = err != 0 ? platform::errnoText(err) : "cannot bind";
        return Error("listen tcp " + host + ":" + std::to_string(port) + ": bind: " + reason);
    }

    int port() const override { return port_; }

    Status serve(Handler handler) override {
        const auto route = [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
            Response out;
            handler(toRequest(req), out);
            fromResponse(out, res);
        };
        const char* all = "[\\s\\S]*";
        svr_.Get(all, route).Post(all, route).Put(all, route).Patch(all, route).Delete(all, route).Options(all, route);
        {
            std::lock_guard lk(mu_);
            if (stopped_) return {};
            serving_ = true;
        }
        const bool clean = svr_.listen_after_bind();
        done_ = true;
        std::lock_guard lk(mu_);
        if (!clean && !stopped_) return Error("serve: the listener failed");
        return {};
    }

    void stop() override {
        {
            std::lock_guard lk(mu_);
            stopped_ = true;
            if (!serving_) return;
        }
        // The library ignores a stop that comes before its accept loop runs.
        while (!svr_.is_running() && !done_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        svr_.stop();
    }

private:
    httplib::Server svr_;
    int port_ = 0;
    std::mutex mu_;
    bool stopped_ = false;
    bool serving_ = false;
    std::atomic<bool> done_{false};
};

}  // namespace

Result<std::unique_ptr<Server>> listen(const std::string& host, int port) {
    auto server = std::make_unique<LoopbackServer>();
    if (auto st = server->bind(host, port); !st) return st.error();
    return std::unique_ptr<Server>(std::move(server));
}

}  // namespace vpn::httpd
