// Point-to-point planning of a UR10e in three scenes (a free move above a table, a swing around a
// pillar, a reach into a shelf compartment), 100 seeded start/goal pairs each, with the default
// parameters and with the search's time budget max_calculation_duration = 5 ms.
//
// Each repetition plans one pair (the planner reseeded with the pair's number), so the aggregates
// are over the pairs: the median and p90 of the plan time, the mean of success_rate is the share
// of pairs planned, trajectory_s is the duration of the planned trajectory (0 for a failed plan),
// allocations counts the heap allocations of the plan, and the mean of collides_1ms is the share
// of planned trajectories that collide somewhere when checked every millisecond. Read it with
//   bench_planner --benchmark_report_aggregates_only=true
// PlannerSearchAllocations reports the heap allocations per step of the path search once warm.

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
#include "../tests/support/allocation_counter.hpp"

using namespace orvalt;

namespace {

constexpr std::size_t pair_count = 100;

//! A scene with its pairs and one planner that serves every benchmark of the scene.
struct Bench {
    test::PlanningScene scene;
    std::vector<test::PlanningPair> pairs;
    std::unique_ptr<Planner> planner;
    std::size_t next_pair {0};

    explicit Bench(test::PlanningScene made) : scene(std::move(made)), pairs(scene.pairs(pair_count)) {
        planner = std::make_unique<Planner>(scene.environment);
    }
};

Bench& bench(const std::string& name) {
    static Bench free_move(test::make_free_scene());
    static Bench pillar(test::make_pillar_scene());
    static Bench shelf(test::make_shelf_scene());
    return name == "free" ? free_move : name == "pillar" ? pillar : shelf;
}

Motion make_motion(const Bench& b, const test::PlanningPair& pair) {
    return Motion("bench", b.scene.arm, Waypoint(pair.start), Waypoint(pair.goal));
}

//! Whether the returned trajectory, interpolated every millisecond, collides anywhere: a check of
//! our own, independent of the planner's.
bool collides_between_checks(const test::PlanningScene& scene, const Trajectory& trajectory) {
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

void run(benchmark::State& state, const std::string& scene, std::optional<float> max_calculation_duration) {
    Bench& b = bench(scene);
    // The repetitions of each benchmark walk the pairs in order, once.
    const std::size_t index = b.next_pair++ % pair_count;
    const auto& pair = b.pairs[index];
    b.planner->max_calculation_duration = max_calculation_duration;
    const Motion motion = make_motion(b, pair);
    const Waypoint start(pair.start), goal(pair.goal);
    std::optional<std::expected<Trajectory, PlanningError>> result;
    std::size_t allocations = 0;
    for (auto _ : state) {
        b.planner->set_seed(std::uint32_t(index + 1));
        const std::size_t before = test_support::allocation_count();
        result = b.planner->plan_collision_free(start, goal, b.scene.arm, motion);
        allocations = test_support::allocation_count() - before;
    }
    const bool planned = result && result->has_value();
    const double duration = planned ? (*result)->duration : 0.0;
    state.counters["success_rate"] = planned ? 1.0 : 0.0;
    state.counters["collides_1ms"] = planned && collides_between_checks(b.scene, **result) ? 1.0 : 0.0;
    state.counters["trajectory_s"] = duration;
    state.counters["allocations"] = double(allocations);
}

double p90(const std::vector<double>& values) {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = static_cast<std::size_t>(std::ceil(0.9 * double(sorted.size())));
    return sorted.empty() ? 0.0 : sorted[std::max<std::size_t>(rank, 1) - 1];
}

double max_of(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

void register_scene(const std::string& scene, benchmark::TimeUnit unit) {
    for (const auto& [suffix, budget] :
         {std::pair<std::string, std::optional<float>> {"Default", std::nullopt}, {"Budget5ms", 5.0f}}) {
        benchmark::RegisterBenchmark(("Planner/" + scene + "/" + suffix).c_str(),
                                     [scene, budget](benchmark::State& state) { run(state, scene, budget); })
            ->Iterations(1)
            ->Repetitions(pair_count)
            ->ComputeStatistics("p90", p90)
            ->ComputeStatistics("max", max_of)
            ->UseRealTime()
            ->Unit(unit);
    }
}

// Allocations of the search steps themselves: the same pillar pair planned through one fixed
// waypoint beside the pillar, with 512 and with 1024 search steps. Breaking off is disabled, so
// both plans take exactly their step count, and the fixed waypoint skips the final optimisation,
// so that the two plans differ only by the extra 512 steps and by the length of their sampled
// trajectories (three rows, each allocated once, per sample), which is taken out.
void PlannerSearchAllocations(benchmark::State& state) {
    Bench& b = bench("pillar");
    const auto& pair = b.pairs.front();
    const std::vector<double> beside_pillar {-0.4, -1.65, 0.8, -2.1, -1.9, 0.3};
    if (b.scene.environment->check_collision(b.scene.arm, beside_pillar)) {
        state.SkipWithError("the waypoint beside the pillar collides");
        return;
    }
    Motion motion = make_motion(b, pair);
    motion.waypoints = {beside_pillar};
    Planner& planner = *b.planner;
    const auto saved_break = planner.max_break_steps;
    const auto saved_steps = planner.max_optimization_steps;
    planner.max_calculation_duration.reset();
    planner.max_break_steps = 1u << 30;
    double counts[2] {}, samples[2] {};
    bool planned = true;
    for (auto _ : state) {
        for (const std::size_t k : {0, 1}) {
            planner.max_optimization_steps = 512u << k;
            planner.set_seed(1);
            const std::size_t before = test_support::allocation_count();
            const auto result = planner.plan_collision_free(Waypoint(pair.start), Waypoint(pair.goal), b.scene.arm,
                                                            motion);
            counts[k] = double(test_support::allocation_count() - before);
            planned = planned && result.has_value();
            samples[k] = result ? double(result->times.size()) : 0.0;
        }
    }
    planner.max_break_steps = saved_break;
    planner.max_optimization_steps = saved_steps;
    if (!planned) {
        state.SkipWithError("a plan through the waypoint beside the pillar failed");
        return;
    }
    state.counters["allocations_512_steps"] = counts[0];
    state.counters["allocations_1024_steps"] = counts[1];
    state.counters["allocations_per_step"] = (counts[1] - counts[0] - 3.0 * (samples[1] - samples[0])) / 512.0;
}

}  // namespace

int main(int argc, char** argv) {
    // Each planner opens a telemetry file below the home directory: keep it out of the user's.
    std::string home = (std::filesystem::temp_directory_path() / "orvalt-bench-planner-XXXXXX").string();
    if (mkdtemp(home.data()) == nullptr) {
        return 1;
    }
    setenv("ORVALT_HOME_DIRECTORY", home.c_str(), 1);

    register_scene("free", benchmark::kMicrosecond);
    register_scene("pillar", benchmark::kMillisecond);
    register_scene("shelf", benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PlannerSearchAllocations", PlannerSearchAllocations)
        ->Iterations(1)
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
