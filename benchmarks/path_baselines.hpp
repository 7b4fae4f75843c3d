#pragma once

// The baselines that bench_planner measures our planner beside, for one start/goal pair: a
// sampling planner's path shortened by shortcuts, the same path simplified fully, and that fully
// simplified path made executable by our trajectory generator, stopping at each of its positions.
// The sampling planner is OMPL's RRT-Connect where OMPL is built (ORVALT_BENCH_OMPL), otherwise
// the library's own sampling_based::RRTConnect.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <orvalt/motions/trajectory.hpp>

#include "../tests/planner/planning_scenes.hpp"

namespace orvalt::bench {

//! A collision-free path found by the baseline, and the wall-clock time it took.
struct BaselinePath {
    bool solved {false};
    //! Milliseconds from the start of the search to the end of this path's simplification.
    double plan_ms {0.0};
    //! From the start to the goal, both included; empty when not solved.
    std::vector<std::vector<double>> path;
    //! Collision tests spent on the path, when the planner counts them.
    std::size_t collision_tests {0};
};

//! The fully simplified path timed to stop at each of its positions.
struct BaselineExec {
    bool solved {false};
    //! The full path's milliseconds plus those of timing and sampling it.
    double plan_ms {0.0};
    //! Sampled at the arm's control period; none when the path was not found or not timed.
    std::optional<Trajectory> trajectory;
};

//! The three baselines of one pair.
struct BaselinePlans {
    BaselinePath shortcut;
    BaselinePath full;
    BaselineExec exec;
};

//! Which sampling planner this build measures beside, in words.
const char* baseline_description();

//! Seeds what the baseline draws once per run (OMPL's random numbers); call once, before the first
//! plan. The library's own planner is seeded per pair instead.
void seed_baselines();

//! The baselines of the pair with the given number in the scene.
BaselinePlans plan_baselines(const test::PlanningScene& scene, const test::PlanningPair& pair, std::size_t index);

}  // namespace orvalt::bench
