#pragma once

// The sampling planner that bench_planner measures ours beside where OMPL is installed: RRT-Connect
// in the arm's joint space followed by shortcutting, and on request by OMPL's full simplification.
// Built only there (ORVALT_BENCH_OMPL is then defined); this header keeps OMPL's own headers and
// Boost out of the benchmark's translation units.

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
    //! Whether the shortcut path is then simplified as far as the simplifier goes (simplifyMax).
    bool full_simplification {false};
};

struct BaselineResult {
    bool solved {false};
    //! Wall-clock seconds of the search and the simplification together.
    double seconds {0.0};
    //! The simplified path's waypoints, start and goal included (empty when not solved).
    std::vector<std::vector<double>> path;
};

//! Seeds the baseline's random numbers; call once, before the first plan.
void seed_baseline(unsigned seed);

BaselineResult plan_baseline(const BaselineRequest& request);

}  // namespace orvalt::bench
