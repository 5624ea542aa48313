// One widget frame composed in software, at scale 1 (96 DPI) and 1.5 (144
// DPI). The widget draws 30 frames a second, so "core_share_30fps" is the
// part of one core that drawing takes (0.05 = 5 %). Run with
// --benchmark_repetitions=5 and read the median rows.
#include <benchmark/benchmark.h>

#include "widgetframe.h"
#include "wingeom.h"

namespace {

void BM_WidgetCompose(benchmark::State& state) {
    const double scale = static_cast<double>(state.range(0)) / 100;
    const auto [w, h] = vpn::widgetSurfaceSize(scale);
    vpn::PixelSurface surface(w, h);
    vpn::WidgetFrameInputs in;
    in.live = true;
    in.scale = scale;
    in.downSpeed = 2'500'000;
    in.upSpeed = 400'000;
    in.sessDown = 300'000'000;
    in.lifeDown = 9'000'000'000;
    vpn::WidgetAnim anim;
    for (auto _ : state) {
        vpn::widgetComposeFrame(surface.view(), in, anim, nullptr);
        benchmark::DoNotOptimize(surface.bytes.data());
    }
    state.counters["core_share_30fps"] = benchmark::Counter(static_cast<double>(state.iterations()) / 30,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WidgetCompose)->Arg(100)->Arg(150)->Unit(benchmark::kMillisecond);

}  // namespace
