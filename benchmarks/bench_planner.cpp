// Point-to-point planning of a UR10e in four scenes (a free move above a table, a swing around a
// pillar, a reach into a shelf compartment, random moves among 50 spheres above the table; the scenes
// of tests/planner/planning_scenes.hpp), 50 seeded start/goal pairs each, measured beside a standard
// sampling planner in the same process.
//
// Per scene the benchmarks Planner/<scene>/<variant> plan each pair once per repetition, so the
// aggregates are over the pairs:
//   - Baseline: OMPL's RRT-Connect in joint space with its default range, then shortcutting
//     (PathSimplifier::shortcutPath with its defaults), seeded with 42 at the start of the run, 5 s
//     per pair; a position is valid when Environment::check_collision finds nothing, and an edge is
//     checked every 0.02 rad of the joint that moves most. Built only where OMPL is installed
//     (sudo apt-get install libompl-dev, then reconfigure).
//   - Default: our planner with its default parameters, reseeded with the pair's number + 1;
//   - Budget5ms: the same with max_calculation_duration = 5 ms.
// The counters: the mean of success_rate is the share of pairs planned, trajectory_s the duration of
// the planned trajectory (0 for a failed plan), allocations the heap allocations of the plan. Every
// returned trajectory is checked by the benchmark itself: collides_1ms when it collides somewhere
// checked every millisecond, beyond_limits when its samples leave the position, velocity,
// acceleration or jerk limits (tests/support/sample_limits.hpp).
//
// At the end a markdown table sums up each scene and variant: plans found, median, p90 and max of
// the plan time over all pairs, the same for the baseline, the ratio of the medians (ours over the
// baseline's), the median trajectory duration, how many of the pairs the baseline solved we solved
// too, and the trajectories that break a limit or collide. ORVALT_BENCH_CSV=<file> also writes one row
// per pair and variant (read two of them with benchmarks/compare_planner.py). Run it pinned to one
// core, one scene or all:
//   taskset -c 1 bench_planner --benchmark_report_aggregates_only=true [--benchmark_filter=Planner/pillar/]
// A whole run takes about five minutes on one core, most of it the baseline's 5 s searches for the
// clutter pairs it cannot solve. The plan times are over all pairs, failed plans included.
// PlannerSearchAllocations reports the heap allocations per step of the path search once warm.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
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
#include "planner_baseline.hpp"

using namespace orvalt;

namespace {

constexpr std::size_t pair_count = 50;
constexpr std::uint32_t baseline_seed = 42;
constexpr double baseline_resolution = 0.02;
constexpr double baseline_time_limit = 5.0;

const std::vector<std::string> bench_scene_names {"free", "pillar", "shelf", "clutter"};

//! A scene with its pairs and one planner that serves every benchmark of the scene.
struct Bench {
    test::PlanningScene scene;
    std::vector<test::PlanningPair> pairs;
    std::unique_ptr<Planner> planner;

    explicit Bench(test::PlanningScene made) : scene(std::move(made)), pairs(scene.pairs(pair_count)) {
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
    return test::make_clutter_scene();
}

//! The scenes are made on first use, so that a filtered run makes only those it plans in.
Bench& bench(const std::string& name) {
    static std::map<std::string, std::unique_ptr<Bench>> made;
    auto& slot = made[name];
    if (!slot) {
        slot = std::make_unique<Bench>(make_bench_scene(name));
    }
    return *slot;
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

//! What one plan of one pair gave, kept for the summary and the per-pair file.
struct PlanRecord {
    std::string scene;
    std::string variant;
    std::size_t pair {0};
    bool success {false};
    double plan_ms {0.0};
    double trajectory_s {0.0};
    bool beyond_limits {false};
    bool collides {false};
    //! The first sample past a limit, when there is one.
    std::string breach;
};

struct BaselineRecord {
    bool success {false};
    double plan_ms {0.0};
};

std::vector<PlanRecord>& plan_records() {
    static std::vector<PlanRecord> records;
    return records;
}

std::map<std::pair<std::string, std::size_t>, BaselineRecord>& baseline_records() {
    static std::map<std::pair<std::string, std::size_t>, BaselineRecord> records;
    return records;
}

struct Variant {
    std::string name;
    std::optional<float> max_calculation_duration;
};

const std::vector<Variant> bench_variants {
    {"Default", std::nullopt},
    {"Budget5ms", 5.0f},
};

void run(benchmark::State& state, const std::string& scene, const Variant& variant, std::size_t& next_pair) {
    Bench& b = bench(scene);
    // The repetitions of each benchmark walk the pairs in order, once.
    const std::size_t index = next_pair++ % pair_count;
    const auto& pair = b.pairs[index];
    b.planner->max_calculation_duration = variant.max_calculation_duration;
    const Motion motion = make_motion(b, pair);
    const Waypoint start(pair.start), goal(pair.goal);
    std::optional<std::expected<Trajectory, PlanningError>> result;
    std::size_t allocations = 0;
    double plan_ms = 0.0;
    for (auto _ : state) {
        b.planner->set_seed(std::uint32_t(index + 1));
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
    record.success = result && result->has_value();
    record.plan_ms = plan_ms;
    if (record.success) {
        const Trajectory& trajectory = **result;
        record.trajectory_s = trajectory.duration;
        record.collides = collides_between_checks(b.scene, trajectory);
        const auto limits = testing::measure_sample_limits(trajectory, *b.scene.arm);
        record.beyond_limits = !limits.keeps_limits();
        record.breach = limits.first_breach;
    }
    state.counters["success_rate"] = record.success ? 1.0 : 0.0;
    state.counters["collides_1ms"] = record.collides ? 1.0 : 0.0;
    state.counters["beyond_limits"] = record.beyond_limits ? 1.0 : 0.0;
    state.counters["trajectory_s"] = record.trajectory_s;
    state.counters["allocations"] = double(allocations);
    plan_records().push_back(std::move(record));
}

#ifdef ORVALT_BENCH_BASELINE
void run_baseline(benchmark::State& state, const std::string& scene, std::size_t& next_pair) {
    Bench& b = bench(scene);
    const std::size_t index = next_pair++ % pair_count;
    const auto& pair = b.pairs[index];
    const auto& arm = b.scene.arm;
    const auto& environment = b.scene.environment;
    std::vector<double> q(pair.start.size());
    orvalt::bench::BaselineRequest request;
    request.lower = arm->get_min_position();
    request.upper = arm->get_max_position();
    request.start = pair.start;
    request.goal = pair.goal;
    std::size_t checks = 0;
    request.is_free = [&](const double* values) {
        ++checks;
        std::copy(values, values + q.size(), q.begin());
        return !environment->check_collision(arm, q);
    };
    request.resolution = baseline_resolution;
    request.time_limit = baseline_time_limit;
    orvalt::bench::BaselineResult result;
    for (auto _ : state) {
        checks = 0;
        result = orvalt::bench::plan_baseline(request);
    }
    state.counters["success_rate"] = result.solved ? 1.0 : 0.0;
    state.counters["waypoints"] = double(result.path.size());
    state.counters["collision_checks"] = double(checks);
    baseline_records()[{scene, index}] = {result.solved, 1000.0 * result.seconds};
}
#endif

//! The nearest-rank quantile of the values, 0 for none.
double quantile(std::vector<double> values, double q) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(q * double(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

double p90(const std::vector<double>& values) { return quantile(values, 0.9); }

double max_of(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

std::string fixed(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

//! One markdown row per scene and variant planned in this run.
void print_summary() {
    std::printf("\n| scene | variant | ours ok | ours median ms | ours p90 ms | ours max ms | baseline ok | "
                "baseline median ms | baseline p90 ms | ours/baseline | duration median s | solved of baseline's | "
                "beyond limits | collide 1ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& scene : bench_scene_names) {
        std::vector<double> baseline_ms;
        std::size_t baseline_ok = 0;
        for (const auto& [key, record] : baseline_records()) {
            if (key.first == scene) {
                baseline_ms.push_back(record.plan_ms);
                baseline_ok += record.success ? 1 : 0;
            }
        }
        for (const auto& variant : bench_variants) {
            std::vector<double> plan_ms, durations;
            std::size_t ok = 0, beyond = 0, collide = 0, both = 0, baseline_solved = 0;
            for (const auto& record : plan_records()) {
                if (record.scene != scene || record.variant != variant.name) {
                    continue;
                }
                plan_ms.push_back(record.plan_ms);
                if (record.success) {
                    ++ok;
                    durations.push_back(record.trajectory_s);
                }
                beyond += record.beyond_limits ? 1 : 0;
                collide += record.collides ? 1 : 0;
                const auto found = baseline_records().find({scene, record.pair});
                if (found != baseline_records().end() && found->second.success) {
                    ++baseline_solved;
                    both += record.success ? 1 : 0;
                }
            }
            if (plan_ms.empty()) {
                continue;
            }
            const bool compared = !baseline_ms.empty();
            const auto of = [](std::size_t part, std::size_t whole) {
                return std::to_string(part) + "/" + std::to_string(whole);
            };
            const std::string none = "-";
            std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %zu | %zu |\n", scene.c_str(),
                        variant.name.c_str(), of(ok, plan_ms.size()).c_str(), fixed(median(plan_ms), 2).c_str(),
                        fixed(p90(plan_ms), 2).c_str(), fixed(max_of(plan_ms), 2).c_str(),
                        (compared ? of(baseline_ok, baseline_ms.size()) : none).c_str(),
                        (compared ? fixed(median(baseline_ms), 2) : none).c_str(),
                        (compared ? fixed(p90(baseline_ms), 2) : none).c_str(),
                        (compared && median(baseline_ms) > 0.0 ? fixed(median(plan_ms) / median(baseline_ms), 2) : none)
                            .c_str(),
                        fixed(median(durations), 3).c_str(), (compared ? of(both, baseline_solved) : none).c_str(),
                        beyond, collide);
        }
    }
    constexpr std::size_t shown_breaches = 5;
    std::size_t breaches = 0;
    for (const auto& record : plan_records()) {
        if (record.beyond_limits && breaches++ < shown_breaches) {
            std::printf("beyond limits: %s/%s pair %zu: %s\n", record.scene.c_str(), record.variant.c_str(), record.pair,
                        record.breach.c_str());
        }
    }
}

//! Writes one row per planned pair and variant, joined with the baseline's plan of the same pair.
bool write_csv(const std::string& path) {
    std::ofstream out(path);
    out << "scene,variant,pair,success,plan_ms,trajectory_s,baseline_success,baseline_ms,beyond_limits,collides_1ms\n";
    for (const auto& record : plan_records()) {
        out << record.scene << ',' << record.variant << ',' << record.pair << ',' << int(record.success) << ','
            << fixed(record.plan_ms, 4) << ',' << fixed(record.trajectory_s, 6) << ',';
        const auto found = baseline_records().find({record.scene, record.pair});
        if (found != baseline_records().end()) {
            out << int(found->second.success) << ',' << fixed(found->second.plan_ms, 4);
        } else {
            out << ',';
        }
        out << ',' << int(record.beyond_limits) << ',' << int(record.collides) << '\n';
    }
    out.flush();
    return bool(out);
}

void register_scene(const std::string& scene, benchmark::TimeUnit unit) {
    const auto add = [&](const std::string& variant, auto body) {
        benchmark::RegisterBenchmark(("Planner/" + scene + "/" + variant).c_str(), body)
            ->Iterations(1)
            ->Repetitions(pair_count)
            ->ComputeStatistics("p90", p90)
            ->ComputeStatistics("max", max_of)
            ->UseRealTime()
            ->Unit(unit);
    };
#ifdef ORVALT_BENCH_BASELINE
    add("Baseline", [scene, next = std::make_shared<std::size_t>(0)](benchmark::State& state) {
        run_baseline(state, scene, *next);
    });
#endif
    for (const auto& variant : bench_variants) {
        add(variant.name, [scene, variant, next = std::make_shared<std::size_t>(0)](benchmark::State& state) {
            run(state, scene, variant, *next);
        });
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
#ifdef ORVALT_BENCH_BASELINE
    orvalt::bench::seed_baseline(baseline_seed);
#else
    std::printf("bench_planner: built without the baseline planner (OMPL); for it: sudo apt-get install libompl-dev, "
                "then reconfigure\n");
#endif
    benchmark::RunSpecifiedBenchmarks();
    print_summary();
    int status = 0;
    if (const char* csv = std::getenv("ORVALT_BENCH_CSV"); csv != nullptr && *csv != '\0') {
        if (!write_csv(csv)) {
            std::fprintf(stderr, "bench_planner: cannot write ORVALT_BENCH_CSV '%s'\n", csv);
            status = 1;
        }
    }
    benchmark::Shutdown();
    std::filesystem::remove_all(home);
    return status;
}
