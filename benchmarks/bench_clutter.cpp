// Point-to-point planning of a UR10e among 50 spheres above a table: 50 seeded start/goal pairs
// whose straight joint-space move collides, with the default parameters.
//
// Each repetition plans one pair (the planner reseeded with the pair's number), so the aggregates
// are over the pairs: the median and p90 of the plan time, the mean of success_rate is the share of
// pairs planned, trajectory_s is the duration of the planned trajectory (0 for a failed plan),
// error_code is the planning error's code (0 for a plan), and the mean of collides_1ms is the share
// of planned trajectories that collide somewhere when checked every millisecond. Read it with
//   bench_clutter --benchmark_report_aggregates_only=true
// or without that flag for the figures of every pair.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <orvalt/motions/motion.hpp>
#include <orvalt/planner/planner.hpp>

#include "../tests/planner/planning_scenes.hpp"

using namespace orvalt;

namespace {

constexpr std::size_t clutter_pair_count = 50;

struct ClutterBench {
    test::PlanningScene scene {test::make_clutter_scene()};
    std::vector<test::PlanningPair> pairs {scene.pairs(clutter_pair_count)};
    std::unique_ptr<Planner> planner {std::make_unique<Planner>(scene.environment)};
    std::size_t next_pair {0};
};

ClutterBench& clutter_bench() {
    static ClutterBench b;
    return b;
}

bool clutter_collides_between_checks(const test::PlanningScene& scene, const Trajectory& trajectory) {
    std::vector<double> q;
    const auto steps = static_cast<std::size_t>(std::ceil(trajectory.duration / 0.001));
    for (std::size_t k = 0; k <= steps; ++k) {
        trajectory.at_time(std::min(trajectory.duration, 0.001 * double(k)), q);
        if (scene.environment->check_collision(scene.arm, q)) {
            return true;
        }
    }
    return false;
}

void clutter_run(benchmark::State& state) {
    ClutterBench& b = clutter_bench();
    const std::size_t index = b.next_pair++ % clutter_pair_count;
    const auto& pair = b.pairs[index];
    const Motion motion("bench", b.scene.arm, Waypoint(pair.start), Waypoint(pair.goal));
    const Waypoint start(pair.start), goal(pair.goal);
    std::optional<std::expected<Trajectory, PlanningError>> result;
    for (auto _ : state) {
        b.planner->set_seed(std::uint32_t(index + 1));
        result = b.planner->plan_collision_free(start, goal, b.scene.arm, motion);
    }
    const bool planned = result && result->has_value();
    state.counters["success_rate"] = planned ? 1.0 : 0.0;
    state.counters["collides_1ms"] = planned && clutter_collides_between_checks(b.scene, **result) ? 1.0 : 0.0;
    state.counters["trajectory_s"] = planned ? (*result)->duration : 0.0;
    state.counters["error_code"] = result && !result->has_value() ? double(result->error().code) : 0.0;
}

double clutter_p90(const std::vector<double>& values) {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = static_cast<std::size_t>(std::ceil(0.9 * double(sorted.size())));
    return sorted.empty() ? 0.0 : sorted[std::max<std::size_t>(rank, 1) - 1];
}

double clutter_max(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

}  // namespace

int main(int argc, char** argv) {
    // Each planner opens a telemetry file below the home directory: keep it out of the user's.
    std::string home = (std::filesystem::temp_directory_path() / "orvalt-bench-clutter-XXXXXX").string();
    if (mkdtemp(home.data()) == nullptr) {
        return 1;
    }
    setenv("ORVALT_HOME_DIRECTORY", home.c_str(), 1);

    benchmark::RegisterBenchmark("Planner/clutter/Default", clutter_run)
        ->Iterations(1)
        ->Repetitions(clutter_pair_count)
        ->ComputeStatistics("p90", clutter_p90)
        ->ComputeStatistics("max", clutter_max)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(home);
    return 0;
}
