#pragma once

// The stages of a point-to-point plan, in the order the plan takes them (plan.cpp).

#include <expected>
#include <optional>

#include <orvalt/core/planning_error.hpp>
#include <orvalt/motions/trajectory.hpp>

#include "budget.hpp"
#include "plan_context.hpp"

namespace orvalt::detail {

//! The request's sizes, the goal's limits, start and goal collisions, and the motion's waypoints
//! resolved into the plan input. An error ends the plan without telemetry.
std::optional<PlanningError> check_request(PlanContext& context);

//! The single jerk-limited profile from start to goal, finished, when nothing asks for more and it
//! passes the verification.
std::optional<std::expected<Trajectory, PlanningError>> try_direct_profile(PlanContext& context);

//! What the learned policies gave: a finished plan when one answered at once, else whether one
//! gave the initial path.
struct PolicyAnswer {
    std::optional<std::expected<Trajectory, PlanningError>> finished;
    bool gave_path {false};
};

//! The learned policies of stored motions that match this request.
PolicyAnswer try_policies(PlanContext& context, const Budget& budget);

//! The initial path: the caller's initial waypoints, the motion's waypoints with midpoints, or a
//! sample-based search; where it came from.
std::expected<PathOrigin, PlanningError> choose_initial_path(PlanContext& context);

//! The clutter rescue of a path that the search handed back stuck colliding.
Searched rescue_stuck_path(PlanContext& context, PathOrigin origin, const Budget& budget);

//! The point-to-point plan, stage by stage.
std::expected<Trajectory, PlanningError> plan_point_to_point(PlanContext& context, const Budget& budget);

}  // namespace orvalt::detail
