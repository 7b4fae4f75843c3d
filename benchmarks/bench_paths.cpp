#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include <orvalt/motions/path.hpp>

namespace {

// A blended weld-like path: 20 tool poses in a zig-zag with legs of about 0.1 to 0.3 m.
orvalt::Path make_path(bool keep_tool_to_surface_orientation) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> offset(-0.1, 0.1);
    std::vector<orvalt::Frame> waypoints;
    for (int i = 0; i < 20; ++i) {
        const double side = (i % 2 == 0) ? 0.1 : -0.1;
        waypoints.push_back(orvalt::Frame::from_euler(0.4 + 0.1 * i, side + offset(random), 0.3 + offset(random),
                                                      3.14159, 0.2 * offset(random), 0.0));
    }
    return orvalt::Path::from_waypoints(waypoints, std::nullopt, keep_tool_to_surface_orientation);
}

// Poses of a path sampled at 0.1 m/s every millisecond, as the planner does for a path-following motion.
void BM_PathSamplePositions(benchmark::State& state) {
    const orvalt::Path path = make_path(state.range(0) != 0);
    std::int64_t samples = 0;
    for (auto _ : state) {
        const auto poses = path.sample_positions(0.1, 0.001);
        samples += static_cast<std::int64_t>(poses.size());
        benchmark::DoNotOptimize(poses.data());
    }
    state.SetItemsProcessed(samples);
    state.counters["poses"] = static_cast<double>(path.sample_positions(0.1, 0.001).size());
}
BENCHMARK(BM_PathSamplePositions)->ArgName("keep_orientation")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
