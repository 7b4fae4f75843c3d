#pragma once

// The stages of a point-to-point plan, in the order the plan takes them (plan.cpp). Each hands the
// path on as a value; only the last records how the plan ends.

#include <optional>

#include <orvalt/core/planning_error.hpp>
#include <orvalt/motions/trajectory.hpp>

#include "budget.hpp"
#include "plan_context.hpp"

namespace orvalt::detail {

struct Evaluator;

//! The request's sizes, the goal's limits, start and goal collisions, and the motion's waypoints
//! resolved into the plan input. An error ends the plan without telemetry.
std::optional<PlanningError> check_request(PlanContext& context);

//! The single jerk-limited profile from start to goal, finished, when nothing asks for more and it
//! passes the verification.
std::optional<Ending> try_direct_profile(const PlanContext& context);

//! What the learned policies gave: a finished plan when one answered at once, else the initial
//! path when one gave it.
struct PolicyAnswer {
    std::optional<Ending> finished;
    std::optional<Path> path;
};

//! The learned policies of stored motions that match this request.
PolicyAnswer try_policies(const PlanContext& context, const Budget& budget);

//! The initial path: the caller's initial waypoints, the motion's waypoints with midpoints, or a
//! sample-based search.
std::expected<Path, PlanningError> choose_initial_path(const PlanContext& context);

//! The searches from the initial path: the path search, and the clutter rescue of a path that it
//! hands back stuck colliding or, made by the plan, cannot time; the ending they give.
Ending search_from_initial_path(const PlanContext& context, Path path, const Budget& budget);

//! The clutter rescue of a path that the search handed back stuck colliding or could not time.
Searched rescue_stuck_path(const PlanContext& context, Searched stuck, const Budget& budget);

//! The bounded Nelder–Mead optimisation of every coordinate of the search's free path, with the
//! search's generator and checks. When the optimum is better and its sampled trajectory passes the
//! verification, the path, the profile and the loss take it, and its verified trajectory is
//! returned; otherwise, or when the optimiser fails, they stay as they were and nothing is
//! returned. A timed point collides when the grid check finds a collision at the path's
//! `check_step`; when `loss_at_generator_budget` holds, the optimiser takes the loss as the
//! value of its starting point.
std::optional<Trajectory> polish(Evaluator& with, const Budget& budget, Searched& searched);

//! The point-to-point plan, stage by stage.
std::expected<Trajectory, PlanningError> plan_point_to_point(PlanContext& context, const Budget& budget);

}  // namespace orvalt::detail
