#pragma once

// The sampling planner that bench_planner measures ours beside: RRT-Connect in the arm's joint
// space followed by shortcutting, from OMPL. Built only where OMPL is installed
// (ORVALT_BENCH_BASELINE is then defined); this header keeps OMPL's own headers and Boost out of the
// benchmark's translation unit.

#include <cstddef>
#include <functional>
#include <vector>

namespace orvalt::bench {

//! One point-to-point request to the baseline.
struct BaselineRequest {
    std::vector<double> lower;  //!< position limits of each joint, the bounds of the search space
    std::vector<double> upper;
    std::vector<double> start;
    std::vector<double> goal;
    //! Whether a joint position (`lower.size()` values) is free of collisions.
    std::function<bool(const double*)> is_free;
    //! Largest step, in radians of the joint that moves most, between two checked positions of an edge.
    double resolution {0.02};
    //! Seconds after which the search gives up.
    double time_limit {5.0};
};

struct BaselineResult {
    bool solved {false};
    //! Wall-clock seconds of the search and the shortcutting together.
    double seconds {0.0};
    //! The shortcut path's waypoints, start and goal included (empty when not solved).
    std::vector<std::vector<double>> path;
};

//! Seeds the baseline's random numbers; call once, before the first plan.
void seed_baseline(unsigned seed);

BaselineResult plan_baseline(const BaselineRequest& request);

}  // namespace orvalt::bench
