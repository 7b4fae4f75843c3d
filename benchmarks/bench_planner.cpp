// Point-to-point planning of a UR10e in five scenes (a free move above a table, a swing around a
// pillar, a reach into a shelf compartment, random moves among 50 spheres above the table, the same
// among 50 spheres packed closer around the arm; the scenes of tests/planner/planning_scenes.hpp),
// 50 seeded start/goal pairs each, and in the clutter family clutter-0 … clutter-9: ten draws of 50
// spheres within the arm's reach, 20 random pairs each whose straight joint-space move collides
// (summed up per draw and in the row clutter-draws), and two 7-axis arms, a KUKA iiwa7 and a
// Franka Panda, each in a shelf cell scaled to its reach (iiwa7-cell, panda-cell) and among 40
// spheres of 5 to 12 cm (iiwa7-spheres, panda-spheres), 40 random pairs each whose straight
// joint-space move collides (benchmarks/seven_axis_scenes.hpp), measured beside a standard sampling
// planner in the same process. Where a pair of the family, of dense or of a 7-axis scene is lost,
// the summary lists it.
//
// Per scene the benchmarks Planner/<scene>/<variant> plan each pair once per repetition, so the
// aggregates are over the pairs. First the baselines, which share one search per pair (two with
// OMPL):
//   - Baseline: RRT-Connect in joint space, then shortcutting, 5 s per pair; an edge is checked
//     every 0.02 rad of the joint that moves most. Where OMPL is built (sudo apt-get install
//     libompl-dev, then reconfigure) it is OMPL's RRT-Connect with its default range and
//     PathSimplifier::shortcutPath, seeded with 42 once per run; everywhere else the library's own
//     sampling_based::RRTConnect with its default range and shortcut effort (shorten: the greedy
//     removal of skippable positions, 100 random shortcuts, the removal again), seeded with 42 plus
//     the pair's number. Its time runs from the start of the search to the shortened path.
//   - BaselineFull: the same path simplified fully. With our RRTConnect, rounds of shorten with 2000
//     shortcut attempts each continue from Baseline's path until a round shortens its joint-space
//     length by less than a thousandth (at most 20 rounds); its time is Baseline's plus the rounds'.
//     With OMPL it is a search of its own, shortcutPath and then simplifyMax, timed whole.
//   - BaselineExec: a search and full simplification of their own, the same but keeping 5 mm from
//     every obstacle, timed by our trajectory generator to stop at each of its positions
//     (detail::time_stopping_at_positions, the arm's velocity, acceleration and jerk limits) and
//     sampled at the arm's control period like our plans; its time is that search's, its
//     simplification's, the timing's and the sampling's, its duration the sampled trajectory's.
//     Without the clearance the fully simplified path runs through obstacles between its checks
//     on nearly every cell pair; it is checked like our trajectories. A pair that Baseline did
//     not solve is not searched again.
// Then our planner, reseeded with the pair's number + 1 (or with ORVALT_BENCH_SEED=<seed> for
// every pair), its time the wall-clock time of
// plan_collision_free (which returns the sampled trajectory):
//   - Default: its default parameters;
//   - Budget2ms, Budget5ms, Budget10ms, Budget20ms: max_calculation_duration = 2, 5, 10, 20 ms;
//   - BudgetExec: max_calculation_duration = BaselineExec's median plan time on the scene in this
//     run (over the pairs its row counts); skipped when the scene's baselines did not run.
// The counters: the mean of success_rate is the share of pairs planned, trajectory_s the duration of
// the planned trajectory (0 for a failed plan), allocations the heap allocations of the plan. Every
// trajectory, ours and BaselineExec's, is checked by the benchmark itself: collides_1ms when it
// collides somewhere checked every millisecond, beyond_limits when its samples leave the position,
// velocity, acceleration or jerk limits (tests/support/sample_limits.hpp).
//
// At the end a markdown table sums up each scene and variant: our plans found, the median and p90
// of our plan time over the pairs and our median trajectory duration; each baseline's plans found
// and median plan time; the ratios of our median plan time over Baseline's and BaselineFull's; of
// the pairs the baseline solved, those we solved too; of the pairs both we and BaselineExec solved,
// those where our trajectory is shorter in time than BaselineExec's; BaselineExec's median duration;
// and the trajectories, ours and BaselineExec's, that break a limit or collide. The plan times are
// over all pairs, failed plans included, except in dense, whose rows count only the pairs the
// baseline solves within its 5 s, and so do those of the clutter family and of the 7-axis scenes
// (below the table: how many it left out, and how many of those we solved; then every plan lost on
// a counted pair, with its error code and time); breaches count over every pair.
// ORVALT_BENCH_CSV=<file> also writes one row per pair and variant with the baselines of the pair
// (read two of them with benchmarks/compare_planner.py). Run it pinned to one core, one scene or all:
//   taskset -c 1 bench_planner --benchmark_report_aggregates_only=true [--benchmark_filter=Planner/pillar/]
// A whole run takes about 40 minutes on one core (the 7-axis scenes about 5 of them), most of it 5 s
// searches for the pairs that have no way through (39 of dense's 50, 15 of the family's 200): the
// baseline's, and ours, whose tree search has as long before it gives up, for each of our six
// variants. The three baselines of a pair are planned once, by whichever of their benchmarks comes
// first, and each reports its own time as the manual time of its repetition: their CPU time column
// is not a figure.
// PlannerSearchAllocations reports the heap allocations per step of the path search once warm.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <orvalt/motions/motion.hpp>
#include <orvalt/planner/planner.hpp>

#include "../tests/planner/planning_scenes.hpp"
#include "../tests/support/allocation_counter.hpp"
#include "../tests/support/sample_limits.hpp"
#include "path_baselines.hpp"
#include "planner_report.hpp"
#include "seven_axis_scenes.hpp"

using namespace orvalt;
using bench::BaselineRecord;
using bench::PlanRecord;
using bench::TrajectoryCheck;

namespace {

constexpr std::size_t pair_count = 50;
constexpr std::size_t seven_axis_pair_count = 40;
//! The clutter family: draws of the spheres, each with fewer pairs, so that losses that a few
//! pairs of one draw do not show come out over many draws.
constexpr std::size_t clutter_draws = 10;
constexpr std::size_t pairs_per_draw = 20;
const std::string clutter_family = "clutter-draws";

std::vector<std::string> clutter_draw_names() {
    std::vector<std::string> names;
    for (std::size_t d = 0; d < clutter_draws; ++d) {
        names.push_back("clutter-" + std::to_string(d));
    }
    return names;
}

bool in_clutter_family(const std::string& scene) { return scene.starts_with("clutter-"); }

bool is_seven_axis(const std::string& scene) {
    const auto names = bench::seven_axis_scene_names();
    return std::find(names.begin(), names.end(), scene) != names.end();
}

std::size_t pair_count_of(const std::string& scene) {
    if (in_clutter_family(scene)) {
        return pairs_per_draw;
    }
    return is_seven_axis(scene) ? seven_axis_pair_count : pair_count;
}

const std::vector<std::string> bench_scene_names = [] {
    std::vector<std::string> names {"free", "pillar", "shelf", "clutter", "dense"};
    const auto draws = clutter_draw_names();
    names.insert(names.end(), draws.begin(), draws.end());
    const auto seven_axis = bench::seven_axis_scene_names();
    names.insert(names.end(), seven_axis.begin(), seven_axis.end());
    return names;
}();

//! A scene with its pairs and one planner that serves every benchmark of the scene.
struct Bench {
    test::PlanningScene scene;
    std::vector<test::PlanningPair> pairs;
    std::unique_ptr<Planner> planner;
    //! BudgetExec's budget, fixed at its first plan.
    std::optional<float> exec_budget_ms;

    explicit Bench(test::PlanningScene made) : scene(std::move(made)), pairs(scene.pairs(pair_count_of(scene.name))) {
        planner = std::make_unique<Planner>(scene.environment);
    }
};

test::PlanningScene make_bench_scene(const std::string& name) {
    if (name == "free") {
        return test::make_free_scene();
    }
    if (name == "pillar") {
        return test::make_pillar_scene();
    }
    if (name == "shelf") {
        return test::make_shelf_scene();
    }
    if (in_clutter_family(name)) {
        return test::make_clutter_draw(std::uint32_t(std::stoul(name.substr(std::string("clutter-").size()))));
    }
    if (auto seven_axis = bench::make_seven_axis_scene(name)) {
        return std::move(*seven_axis);
    }
    if (name == "dense") {
        auto scene = test::make_dense_clutter_scene();
        scene.name = "dense";
        return scene;
    }
    return test::make_clutter_scene();
}

//! The scenes are made on first use, so that a filtered run makes only those it plans in.
std::map<std::string, std::unique_ptr<Bench>>& benches() {
    static std::map<std::string, std::unique_ptr<Bench>> made;
    return made;
}

Bench& bench(const std::string& name) {
    auto& slot = benches()[name];
    if (!slot) {
        slot = std::make_unique<Bench>(make_bench_scene(name));
    }
    return *slot;
}

//! Whether the scene's rows count only the pairs that the baseline solves: where some pairs may
//! have no way through, a 5 s failure of the baseline says nothing about either planner.
bool solved_by_baseline_only(const std::string& scene) {
    return scene == "dense" || in_clutter_family(scene) || is_seven_axis(scene);
}

Motion make_motion(const Bench& b, const test::PlanningPair& pair) {
    return Motion("bench", b.scene.arm, Waypoint(pair.start), Waypoint(pair.goal));
}

//! Whether the trajectory, interpolated every millisecond, collides anywhere: a check of our own,
//! independent of the planner's.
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

TrajectoryCheck check_trajectory(const test::PlanningScene& scene, const Trajectory* trajectory) {
    TrajectoryCheck check;
    if (trajectory == nullptr) {
        return check;
    }
    check.success = true;
    check.trajectory_s = trajectory->duration;
    check.collides = collides_between_checks(scene, *trajectory);
    const auto limits = testing::measure_sample_limits(*trajectory, *scene.arm);
    check.beyond_limits = !limits.keeps_limits();
    check.breach = limits.first_breach;
    return check;
}

std::vector<PlanRecord>& plan_records() {
    static std::vector<PlanRecord> records;
    return records;
}

bench::BaselineRecords& baseline_records() {
    static bench::BaselineRecords records;
    return records;
}

//! The scene's summary, with what decides which of its pairs count.
bench::SceneSummary scene_summary(const std::string& scene) {
    bench::SceneSummary summary {scene, solved_by_baseline_only(scene), std::nullopt};
    if (const auto found = benches().find(scene); found != benches().end() && found->second) {
        summary.exec_budget_ms = found->second->exec_budget_ms;
    }
    return summary;
}

//! The baselines of the pair, planned by whichever of the three baseline benchmarks runs first.
const BaselineRecord& baseline_of(Bench& b, std::size_t index) {
    const std::pair<std::string, std::size_t> key {b.scene.name, index};
    if (const auto found = baseline_records().find(key); found != baseline_records().end()) {
        return found->second;
    }
    const auto plans = bench::plan_baselines(b.scene, b.pairs[index], index);
    BaselineRecord record;
    record.shortcut_success = plans.shortcut.solved;
    record.shortcut_ms = plans.shortcut.plan_ms;
    record.shortcut_waypoints = plans.shortcut.path.size();
    record.shortcut_tests = plans.shortcut.collision_tests;
    record.full_success = plans.full.solved;
    record.full_ms = plans.full.plan_ms;
    record.full_waypoints = plans.full.path.size();
    record.full_tests = plans.full.collision_tests;
    record.exec_ms = plans.exec.plan_ms;
    record.exec = check_trajectory(b.scene, plans.exec.trajectory ? &*plans.exec.trajectory : nullptr);
    return baseline_records()[key] = std::move(record);
}

enum class BaselineKind { Shortcut, Full, Exec };

void run_baseline(benchmark::State& state, const std::string& scene, BaselineKind kind, std::size_t& next_pair) {
    Bench& b = bench(scene);
    const std::size_t index = next_pair++ % pair_count_of(scene);
    const BaselineRecord* record = nullptr;
    for (auto _ : state) {
        record = &baseline_of(b, index);
        const double ms = kind == BaselineKind::Shortcut ? record->shortcut_ms
                          : kind == BaselineKind::Full   ? record->full_ms
                                                         : record->exec_ms;
        state.SetIterationTime(ms / 1000.0);
    }
    switch (kind) {
    case BaselineKind::Shortcut:
        state.counters["success_rate"] = record->shortcut_success ? 1.0 : 0.0;
        state.counters["waypoints"] = double(record->shortcut_waypoints);
        state.counters["collision_checks"] = double(record->shortcut_tests);
        break;
    case BaselineKind::Full:
        state.counters["success_rate"] = record->full_success ? 1.0 : 0.0;
        state.counters["waypoints"] = double(record->full_waypoints);
        state.counters["collision_checks"] = double(record->full_tests);
        break;
    case BaselineKind::Exec:
        state.counters["success_rate"] = record->exec.success ? 1.0 : 0.0;
        state.counters["trajectory_s"] = record->exec.trajectory_s;
        state.counters["collides_1ms"] = record->exec.collides ? 1.0 : 0.0;
        state.counters["beyond_limits"] = record->exec.beyond_limits ? 1.0 : 0.0;
        break;
    }
}

//! ORVALT_BENCH_SEED: the seed of every plan, in place of the pair's number + 1.
std::optional<std::uint32_t> planner_seed() {
    static const std::optional<std::uint32_t> seed = []() -> std::optional<std::uint32_t> {
        const char* text = std::getenv("ORVALT_BENCH_SEED");
        if (text == nullptr || *text == '\0') {
            return std::nullopt;
        }
        return std::uint32_t(std::stoul(text));
    }();
    return seed;
}

struct Variant {
    std::string name;
    std::optional<float> max_calculation_duration;
    //! Whether the budget is BaselineExec's median plan time on the scene.
    bool budget_from_exec {false};
};

const std::vector<Variant> bench_variants {
    {"Default", std::nullopt}, {"Budget2ms", 2.0f},   {"Budget5ms", 5.0f},
    {"Budget10ms", 10.0f},     {"Budget20ms", 20.0f}, {"BudgetExec", std::nullopt, true},
};

//! BaselineExec's median plan time over the pairs the scene's rows count; none when its
//! baselines did not run.
std::optional<float> exec_budget(const Bench& b) {
    const auto summary = scene_summary(b.scene.name);
    std::vector<double> exec_ms;
    for (const auto& [key, record] : baseline_records()) {
        if (key.first == b.scene.name && bench::counted(summary, baseline_records(), key)) {
            exec_ms.push_back(record.exec_ms);
        }
    }
    if (exec_ms.empty()) {
        return std::nullopt;
    }
    return float(bench::median(exec_ms));
}

void run(benchmark::State& state, const std::string& scene, const Variant& variant, std::size_t& next_pair) {
    Bench& b = bench(scene);
    // The repetitions of each benchmark walk the pairs in order, once.
    const std::size_t index = next_pair++ % pair_count_of(scene);
    const auto& pair = b.pairs[index];
    std::optional<float> budget = variant.max_calculation_duration;
    if (variant.budget_from_exec) {
        if (!b.exec_budget_ms) {
            b.exec_budget_ms = exec_budget(b);
        }
        if (!b.exec_budget_ms) {
            state.SkipWithError("no BaselineExec ran for this scene in this run, so there is no budget to plan with");
            return;
        }
        budget = b.exec_budget_ms;
    }
    b.planner->max_calculation_duration = budget;
    const Motion motion = make_motion(b, pair);
    const Waypoint start(pair.start), goal(pair.goal);
    std::optional<std::expected<Trajectory, PlanningError>> result;
    std::size_t allocations = 0;
    double plan_ms = 0.0;
    for (auto _ : state) {
        b.planner->set_seed(planner_seed().value_or(std::uint32_t(index + 1)));
        const std::size_t before = test_support::allocation_count();
        const auto began = std::chrono::steady_clock::now();
        result = b.planner->plan_collision_free(start, goal, b.scene.arm, motion);
        plan_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        allocations = test_support::allocation_count() - before;
    }
    PlanRecord record;
    record.scene = scene;
    record.variant = variant.name;
    record.pair = index;
    record.plan_ms = plan_ms;
    record.result = check_trajectory(b.scene, result && result->has_value() ? &**result : nullptr);
    record.error_code = result && !result->has_value() ? result->error().code : 0;
    state.counters["success_rate"] = record.result.success ? 1.0 : 0.0;
    state.counters["collides_1ms"] = record.result.collides ? 1.0 : 0.0;
    state.counters["beyond_limits"] = record.result.beyond_limits ? 1.0 : 0.0;
    state.counters["trajectory_s"] = record.result.trajectory_s;
    state.counters["allocations"] = double(allocations);
    plan_records().push_back(std::move(record));
}

void register_scene(const std::string& scene, benchmark::TimeUnit unit) {
    const auto add = [&](const std::string& variant, auto body) {
        return benchmark::RegisterBenchmark(("Planner/" + scene + "/" + variant).c_str(), body)
            ->Iterations(1)
            ->Repetitions(int(pair_count_of(scene)))
            ->ComputeStatistics("p90", bench::p90)
            ->ComputeStatistics("max", bench::max_of)
            ->Unit(unit);
    };
    // The baselines first: BudgetExec plans with what they took.
    for (const auto& [name, kind] :
         {std::pair {"Baseline", BaselineKind::Shortcut}, std::pair {"BaselineFull", BaselineKind::Full},
          std::pair {"BaselineExec", BaselineKind::Exec}}) {
        add(name, [scene, kind, next = std::make_shared<std::size_t>(0)](benchmark::State& state) {
            run_baseline(state, scene, kind, *next);
        })->UseManualTime();
    }
    for (const auto& variant : bench_variants) {
        add(variant.name, [scene, variant, next = std::make_shared<std::size_t>(0)](benchmark::State& state) {
            run(state, scene, variant, *next);
        })->UseRealTime();
    }
}

void print_summary() {
    std::vector<bench::SceneSummary> scenes;
    for (const auto& scene : bench_scene_names) {
        scenes.push_back(scene_summary(scene));
    }
    scenes.push_back({clutter_family, true, std::nullopt, clutter_draw_names()});
    std::vector<std::string> variants;
    for (const auto& variant : bench_variants) {
        variants.push_back(variant.name);
    }
    bench::print_summary(scenes, variants, plan_records(), baseline_records(), bench::baseline_description());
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
            const auto result =
                planner.plan_collision_free(Waypoint(pair.start), Waypoint(pair.goal), b.scene.arm, motion);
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

    for (const auto& scene : bench_scene_names) {
        register_scene(scene, scene == "free" ? benchmark::kMicrosecond : benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("PlannerSearchAllocations", PlannerSearchAllocations)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::printf("bench_planner: baseline %s\n", bench::baseline_description());
    bench::seed_baselines();
    benchmark::RunSpecifiedBenchmarks();
    print_summary();
    int status = 0;
    if (const char* csv = std::getenv("ORVALT_BENCH_CSV"); csv != nullptr && *csv != '\0') {
        if (!bench::write_csv(csv, plan_records(), baseline_records())) {
            std::fprintf(stderr, "bench_planner: cannot write ORVALT_BENCH_CSV '%s'\n", csv);
            status = 1;
        }
    }
    benchmark::Shutdown();
    std::filesystem::remove_all(home);
    return status;
}
