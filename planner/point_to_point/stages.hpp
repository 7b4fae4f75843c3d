#pragma once

// The stages of a point-to-point plan, in the order the plan takes them (plan.cpp). Each hands on
// one value, `Stage<T>`: what the next stage needs, or the ending with which the plan ends there.
// Only the last stage records how the plan ends.

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <orvalt/core/planning_error.hpp>
#include <orvalt/motions/trajectory.hpp>

#include "budget.hpp"
#include "plan_context.hpp"

namespace orvalt::detail {

struct Evaluator;

//! The point-to-point plan, stage by stage, of a call that began at t0.
std::expected<Trajectory, PlanningError> plan_point_to_point(Planner& planner, const std::shared_ptr<Robot>& robot,
                                                             const Motion& motion, const Waypoint& start,
                                                             const Waypoint& goal,
                                                             std::chrono::steady_clock::time_point t0);

//! The request's sizes, the goal's limits, start and goal collisions, and the motion's waypoints,
//! resolved once into the plan's context, which refers to the arguments. An error ends the plan
//! unrecorded (`refused`).
Stage<PlanContext> resolve_request(Planner& planner, const std::shared_ptr<Robot>& robot, const Motion& motion,
                                   const Waypoint& start, const Waypoint& goal,
                                   std::chrono::steady_clock::time_point t0);

//! Ends the plan with the single jerk-limited profile from start to goal, when nothing asks for
//! more and it passes the verification; else hands on.
Stage<void> try_direct_profile(const PlanContext& context);

//! The learned policies of stored motions that match this request: the initial path the last of
//! them gave, if any; the plan ends where one answered at once or cannot be used.
Stage<std::optional<Path>> try_policies(const PlanContext& context, const Budget& budget);

//! The initial path: the caller's initial waypoints, the motion's waypoints with midpoints, or a
//! sample-based search.
Stage<Path> choose_initial_path(const PlanContext& context);

//! The searches from the initial path: the path search, and the clutter rescue of a path that it
//! hands back stuck colliding or, made by the plan, cannot time; the ending they give.
Ending search_from_initial_path(const PlanContext& context, Path path, const Budget& budget);

//! The clutter rescue of a path that the search handed back stuck colliding or could not time: the
//! ending it finds, else the search it ends with.
Stage<Searched> rescue_stuck_path(const PlanContext& context, Searched stuck, const Budget& budget);

//! The final optimisation's better path: its positions, profile, loss and verified trajectory.
struct Polished {
    std::vector<std::vector<double>> positions;
    mirvek::Trajectory profile;
    double loss;
    Trajectory trajectory;
};

//! The bounded Nelder–Mead optimisation of every coordinate of the search's free path, with the
//! search's generator and checks: the optimum, when it is better and its sampled trajectory passes
//! the verification; none otherwise, or when the optimiser fails. A timed point collides when the
//! grid check finds a collision at the path's `check_step`; when `loss_at_generator_budget`
//! holds, the optimiser takes the loss as the value of its starting point.
std::optional<Polished> polish(Evaluator& with, const Budget& budget, const Searched& searched);

}  // namespace orvalt::detail
