// The page polls the state every 600 ms on a kept-alive connection. This
// measures that poll with twenty saved accounts against the floor it cannot
// beat: a constant reply of the same size from the same server, over the
// same kind of connection. A mean near 27 ms for either means replies wait
// for the delayed acknowledgement (no TCP_NODELAY on the server).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <memory>
#include <thread>

#include "platform/httpserver.h"
#include "store.h"
#include "support/scratch.h"
#include "uimux.h"
#include "uiservice.h"

namespace {

// The window interface on a free loopback port, in this process, with one
// extra route answering `constant` bytes.
class BenchServer {
public:
    BenchServer() {
        for (int i = 0; i < 20; ++i) {
            vpn::Profile p;
            p.Name = "node " + std::to_string(i);
            p.Server = "203.0.113." + std::to_string(i + 1);
            p.UUID = "b831381d-6324-4d53-ad4f-8cda48b308" + std::to_string(10 + i);
            (void)vpn::saveLogin("svc.example", "account_" + std::to_string(i), "password", p);
        }
        auto server = vpn::httpd::listen("127.0.0.1", 0);
        if (!server) return;
        server_ = std::move(*server);
        vpn::ui::RouteTable routes = vpn::ui::buildMux();
        routes.push_back({"/bench/constant", [this](const vpn::ui::Request&, vpn::ui::Response& res) {
                              res.setHeader("Content-Type", "application/json");
                              res.body = constant_;
                          }});
        thread_ = std::thread(
            [this, routes = std::move(routes)]() mutable { (void)vpn::ui::serveRoutes(*server_, std::move(routes)); });
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
        client_->set_keep_alive(true);
        client_->set_tcp_nodelay(true);
        // The constant reply is as long as a state reply.
        if (auto r = client_->Get("/api/state")) constant_ = std::string(r->body.size(), 'x');
    }
    ~BenchServer() {
        client_.reset();
        if (server_) server_->stop();
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return server_ != nullptr && !constant_.empty(); }
    httplib::Client& client() { return *client_; }

private:
    vpn::test::ScratchDataDir scratch_;
    std::unique_ptr<vpn::httpd::Server> server_;
    std::thread thread_;
    std::unique_ptr<httplib::Client> client_;
    std::string constant_;
};

void poll(benchmark::State& state, const char* path) {
    BenchServer server;
    if (!server.ok()) {
        state.SkipWithError("the server did not start");
        return;
    }
    std::int64_t bytes = 0;
    for (auto _ : state) {
        auto r = server.client().Get(path);
        if (!r || r->status != 200) {
            state.SkipWithError("request failed");
            break;
        }
        bytes += static_cast<std::int64_t>(r->body.size());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytes);
}

void BM_UiState(benchmark::State& state) { poll(state, "/api/state"); }
BENCHMARK(BM_UiState)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_UiConstantSameSize(benchmark::State& state) { poll(state, "/bench/constant"); }
BENCHMARK(BM_UiConstantSameSize)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
