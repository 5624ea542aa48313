// Rendering the engine configuration against the floor it cannot beat:
// writing the same bytes to the same folder the same way. The ratio of the
// two means is what to watch.
#include <benchmark/benchmark.h>

#include "common/json.h"
#include "config.h"
#include "paths.h"
#include "platform/fileio.h"
#include "store.h"
#include "support/scratch.h"

namespace {

vpn::Profile benchProfile() {
    vpn::Profile p;
    p.Name = "bench";
    p.Server = "node.example.com";
    p.SNI = "www.example.org";
    p.RealityPublic = "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0";
    p.ShortID = "0123abcd";
    p.UUID = "b831381d-6324-4d53-ad4f-8cda48b30811";
    p.VlessPort = 443;
    p.Hy2Port = 443;
    p.Backups = {"b1.example.com", "b2.example.com"};
    return p;
}

// High speed off: the render never waits for the UDP probe.
void BM_RenderClientConfig(benchmark::State& state) {
    vpn::test::ScratchDataDir scratch;
    (void)vpn::setHighSpeed(false);
    for (auto _ : state) {
        vpn::Profile p = benchProfile();
        if (!vpn::renderClientConfig(p)) state.SkipWithError("render failed");
    }
}
BENCHMARK(BM_RenderClientConfig)->Unit(benchmark::kMicrosecond);

// The same files (configuration and both rule sets) written whole.
void BM_WriteSameBytes(benchmark::State& state) {
    vpn::test::ScratchDataDir scratch;
    (void)vpn::setHighSpeed(false);
    vpn::Profile p = benchProfile();
    if (!vpn::renderClientConfig(p)) state.SkipWithError("render failed");
    const std::string config = vpn::test::readFile(vpn::runConfigPath());
    const std::string site = vpn::test::readFile(vpn::rulesDir() + "/geosite-cn.srs");
    const std::string ip = vpn::test::readFile(vpn::rulesDir() + "/geoip-cn.srs");
    for (auto _ : state) {
        (void)vpn::platform::writeFileAtomic(vpn::rulesDir() + "/geosite-cn.srs", site, 0644);
        (void)vpn::platform::writeFileAtomic(vpn::rulesDir() + "/geoip-cn.srs", ip, 0644);
        (void)vpn::platform::writeFileAtomic(vpn::runConfigPath(), config, 0600);
    }
}
BENCHMARK(BM_WriteSameBytes)->Unit(benchmark::kMicrosecond);

}  // namespace
