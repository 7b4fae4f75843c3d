// The baselines of bench_planner for one pair. With the library's own RRT-Connect one search serves
// all three: the search with its own shortening is the shortcut baseline, further rounds of
// shortening from that path are the full one, and the full path timed is the executable one, each
// timed on top of the one before. With OMPL the shortcut and the full baseline are two searches of
// their own (OMPL's planner returns its path only once simplified).

#include "path_baselines.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include <orvalt/environment/collision.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/mirvek/input_parameter.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/planner/sections/speed_limit.hpp>
#include <orvalt/sampling/rrt_connect.hpp>

#include "../planner/point_to_point/stop_at_positions.hpp"

#ifdef ORVALT_BENCH_OMPL
#include "planner_baseline.hpp"
#endif

namespace orvalt::bench {

namespace {

using Clock = std::chrono::steady_clock;

//! Largest move of any joint between two collision tests of an edge [rad].
constexpr double baseline_resolution = 0.02;
//! The clearance the executable baseline's own search and simplification keep from every obstacle
//! [m]. Without one, a path checked every 0.02 rad (or even 0.002 rad) and then shortened hard runs
//! through obstacles between its checks on nearly every pair of the cell scenes once its trajectory
//! is checked every millisecond: the accepted shortcuts are those whose collisions fall between
//! the checks. Padding the obstacles is how such a path is made executable.
constexpr float exec_clearance = 0.005f;

//! Raises the scene's collision margin to at least `margin` while the object lives.
class Clearance {
public:
    Clearance(Collision& collision, float margin) : collision(collision), saved(collision.global_safety_margin) {
        collision.update_global_safety_margin(std::max(saved, margin));
    }
    ~Clearance() { collision.update_global_safety_margin(saved); }
    Clearance(const Clearance&) = delete;
    Clearance& operator=(const Clearance&) = delete;

private:
    Collision& collision;
    float saved;
};
//! Seconds after which the search of one pair gives up.
constexpr double baseline_time_limit = 5.0;
//! OMPL's seed, drawn from for the whole run; the own planner's seed of pair k is this plus k.
constexpr std::uint32_t baseline_seed = 42;

//! The full simplification: rounds of shortening, each with 20 times the default shortcut attempts,
//! until a round shortens the path's joint-space length by less than a thousandth (or after the
//! last round).
constexpr std::size_t full_shortcut_steps = 2000;
constexpr double full_least_gain = 1e-3;
constexpr std::size_t full_max_rounds = 20;

double ms_since(Clock::time_point began) {
    return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

#ifdef ORVALT_BENCH_OMPL

BaselinePath plan_with_ompl(const test::PlanningScene& scene, const test::PlanningPair& pair, bool full,
                            double resolution) {
    const auto& arm = scene.arm;
    const auto& environment = scene.environment;
    std::vector<double> q(pair.start.size());
    BaselineRequest request;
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
    request.resolution = resolution;
    request.time_limit = baseline_time_limit;
    request.full_simplification = full;
    BaselineResult result = plan_baseline(request);
    return {result.solved, 1000.0 * result.seconds, std::move(result.path), checks};
}

#else

double joint_path_length(const std::vector<std::vector<double>>& path) {
    double length = 0.0;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        double squared = 0.0;
        for (std::size_t d = 0; d < path[i].size(); ++d) {
            squared += (path[i + 1][d] - path[i][d]) * (path[i + 1][d] - path[i][d]);
        }
        length += std::sqrt(squared);
    }
    return length;
}

//! The search with its default shortening, then the full simplification of its path.
std::pair<BaselinePath, BaselinePath> plan_with_connect(const test::PlanningScene& scene,
                                                        const test::PlanningPair& pair, std::size_t index,
                                                        double resolution) {
    sampling_based::CollisionAdapter adapter {scene.environment->collision, scene.arm};
    sampling_based::RRTConnect search(adapter, baseline_seed + std::uint32_t(index));
    search.resolution = resolution;
    // The time limit alone ends the search.
    search.max_steps = std::numeric_limits<std::size_t>::max();
    const auto began = Clock::now();
    search.deadline =
        began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(baseline_time_limit));
    auto found = search.solve(pair.start, pair.goal);
    BaselinePath shortcut {found.has_value(), ms_since(began), {}, search.collision_tests};
    if (!found) {
        return {shortcut, shortcut};
    }
    shortcut.path = std::move(*found);

    const auto full_began = Clock::now();
    BaselinePath full = shortcut;
    search.shortcut_steps = full_shortcut_steps;
    for (std::size_t round = 0; round < full_max_rounds; ++round) {
        const double before = joint_path_length(full.path);
        search.shorten(full.path);
        if (before - joint_path_length(full.path) < full_least_gain * before) {
            break;
        }
    }
    full.plan_ms = shortcut.plan_ms + ms_since(full_began);
    full.collision_tests = search.collision_tests;
    return {std::move(shortcut), std::move(full)};
}

#endif

//! The path timed by our generator, at rest at each of its positions, and sampled like our plans.
BaselineExec time_path(const test::PlanningScene& scene, const BaselinePath& full) {
    BaselineExec exec;
    if (!full.solved || full.path.size() < 2) {
        exec.plan_ms = full.plan_ms;
        return exec;
    }
    const auto began = Clock::now();
    const auto& arm = scene.arm;
    const std::size_t dofs = arm->get_degrees_of_freedom();
    const std::vector<std::vector<double>> between(full.path.begin() + 1, full.path.end() - 1);
    const auto input = scene.input_through(full.path.front(), between, full.path.back());
    // Every section runs straight between two positions within the limits, so it keeps them too.
    const double delta_time = delta_time_from_robots({{arm->name, arm}});
    if (const auto profile = detail::time_stopping_at_positions(input, dofs, delta_time)) {
        auto sampled = motion::sample_trajectory(*profile, "baseline", arm, std::nullopt, delta_time);
        if (sampled) {
            exec.trajectory = std::move(*sampled);
        }
    }
    exec.plan_ms = full.plan_ms + ms_since(began);
    exec.solved = exec.trajectory.has_value();
    return exec;
}

}  // namespace

const char* baseline_description() {
#ifdef ORVALT_BENCH_OMPL
    return "OMPL's RRT-Connect (shortcutPath; simplifyMax for the full path)";
#else
    return "orvalt's sampling_based::RRTConnect (its shorten; repeated with 2000 shortcuts for the full path)";
#endif
}

void seed_baselines() {
#ifdef ORVALT_BENCH_OMPL
    seed_baseline(baseline_seed);
#endif
}

BaselinePlans plan_baselines(const test::PlanningScene& scene, const test::PlanningPair& pair, std::size_t index) {
    BaselinePlans plans;
#ifdef ORVALT_BENCH_OMPL
    (void)index;
    plans.shortcut = plan_with_ompl(scene, pair, false, baseline_resolution);
    plans.full = plan_with_ompl(scene, pair, true, baseline_resolution);
#else
    std::tie(plans.shortcut, plans.full) = plan_with_connect(scene, pair, index, baseline_resolution);
#endif
    // A pair the search without clearance could not solve within its time is not searched again.
    BaselinePath exec_path;
    if (plans.full.solved) {
        const Clearance clearance(*scene.environment->collision, exec_clearance);
#ifdef ORVALT_BENCH_OMPL
        exec_path = plan_with_ompl(scene, pair, true, baseline_resolution);
#else
        exec_path = plan_with_connect(scene, pair, index, baseline_resolution).second;
#endif
    }
    plans.exec = time_path(scene, exec_path);
    return plans;
}

}  // namespace orvalt::bench
