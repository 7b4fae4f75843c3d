#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <orvalt/core/planning_error.hpp>
#include <orvalt/mirvek/input_parameter.hpp>
#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/mirvek/trajectory.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/motions/trajectory.hpp>
#include <orvalt/planner/planner.hpp>

#include "budget.hpp"
#include "../plan_timing.hpp"
#include "../trajectory_checks.hpp"

namespace orvalt::detail {

class SearchChecks;

//! What one point-to-point plan carries from its checks through the initial path to the search.
struct PlanContext {
    Planner& planner;
    const std::shared_ptr<Robot>& robot;
    const Motion& motion;
    const Waypoint& start;
    const Waypoint& goal;
    std::chrono::steady_clock::time_point t0;
    std::size_t dofs;
    //! Start, goal, limits and the path's intermediate positions.
    mirvek::InputParameter input;
    //! One flag per intermediate position: the motion's own waypoints, never moved or removed.
    std::vector<bool> fixed {};

    //! Milliseconds since the call began, at microsecond resolution.
    double elapsed_ms() const;
    //! Whether the profile collides; never under a motion that ignores collisions.
    bool collides(const mirvek::Trajectory& profile) const;
    //! The profile sampled as it would be returned (the sampling motion gives the name and the
    //! Cartesian speed limit), when that trajectory is free of collisions at the verification step;
    //! none when it collides; the sampling's own error when it cannot be sampled. Under a motion
    //! that ignores collisions every trajectory is free.
    std::expected<std::optional<Trajectory>, PlanningError> verify(const mirvek::Trajectory& profile,
                                                                   const Motion& sampling_motion) const;
    //! Whether the robot collides at the joint position; never under a motion that ignores them.
    bool collides(const std::vector<double>& position) const;
};

//! The refusal of linear approach and retraction sections on a robot that is not a single arm.
inline const PlanningError single_arm_sections {
    PlanningError::NotSupported.code,
    "Cartesian approach or retraction is currently only supported for single arm robots."};

//! A motion's robot (its own copy, else the environment's only robot), the handle that receives
//! the end (the caller's robot, else the same), and its start and goal resolved to joint states
//! with the point-to-point selection callbacks.
struct MotionEnds {
    std::shared_ptr<Robot> robot;
    std::shared_ptr<Robot> handle;
    Waypoint start;
    Waypoint goal;
};

//! Resolves the ends of a motion, a given start or goal standing for the motion's own; returns
//! `WaypointRegionMismatch` when one does not lie within the motion, else the resolution's error.
std::expected<MotionEnds, PlanningError> resolve_ends(Planner& planner, const Motion& motion,
                                                      const std::optional<Point>& start,
                                                      const std::optional<Point>& goal);

//! Records the solution, logs it under the tag ("direct", "NN" or "planner"), sends its telemetry
//! record and returns the sampled trajectory (or the sampling's error).
std::expected<Trajectory, PlanningError> finish_with_solution(PlanContext& context, const mirvek::Trajectory& profile,
                                                              std::expected<Trajectory, PlanningError> sampled,
                                                              const std::string& tag);

//! Records a plan that ends without a path: the last intermediate positions, the log line and the
//! telemetry record.
void finish_not_found(PlanContext& context);

//! Where the path that a search starts from came from.
enum class PathOrigin {
    //! Made by the plan: through the motion's waypoints, from the sample-based search, or straight.
    Own,
    Policy,
    //! The caller's initial waypoints, which the search may move and remove.
    InitialWaypoints,
    //! The motion's waypoints to pass through, with midpoints between them.
    Waypoints,
    //! The bidirectional tree search's path around the obstacles.
    TreeSearch,
};

//! Whether the path holds positions the caller gave: when it cannot be timed, the plan says so
//! instead of looking further, as it does for a path of its own making.
inline bool given_by_caller(PathOrigin origin) {
    return origin == PathOrigin::InitialWaypoints || origin == PathOrigin::Waypoints;
}
//! Whether the path's timing starts at the highest optimiser budget: the caller's initial
//! waypoints, and the tree search's path, whose corners that budget rounds tighter and faster than
//! the lowest, where the search would spend many steps to shorten a slow trajectory through them.
inline bool timed_at_highest_budget(PathOrigin origin) {
    return origin == PathOrigin::InitialWaypoints || origin == PathOrigin::TreeSearch;
}

//! How a path search ended.
struct Searched {
    enum class Outcome {
        //! With the plan's result: the finished solution, or an error the plan returns as it is.
        Done,
        //! Its path collided from its start for as many steps as the budget's colliding-step limit.
        StuckColliding,
        //! Without a path; nothing is recorded yet.
        NotFound,
    };
    Outcome outcome;
    std::expected<Trajectory, PlanningError> result;
};

//! Times the context's path, improves it by the stochastic search within the budget, and for a
//! free path without fixed positions by the final optimisation; a free path that passes the
//! verification finishes the plan.
Searched search_path(PlanContext& context, PathOrigin origin, const Budget& budget);

//! The bounded Nelder–Mead optimisation of every coordinate of the free path's intermediate
//! positions. When the optimum is better and its sampled trajectory passes the verification, the
//! context's positions, the profile and the loss take it, and its verified trajectory is returned;
//! otherwise, or when the optimiser fails, they stay as they were and nothing is returned.
//! A timed point collides when the grid check finds a collision at the search's `check_step`.
//! `start_is_timed` tells that best_loss is the value of the starting point as the optimiser would
//! compute it: its path timed at the generator's budgets and free at that check step, which the
//! optimiser then takes as it is.
std::optional<Trajectory> optimize_final_path(PlanContext& context, const Budget& budget, mirvek::Mirvek& generator,
                                              SearchChecks& checks, double check_step,
                                              mirvek::Trajectory& best_profile, double& best_loss,
                                              bool start_is_timed);

}  // namespace orvalt::detail
