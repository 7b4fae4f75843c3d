#include <orvalt/planner/planner.hpp>

#include <chrono>
#include <utility>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/robot.hpp>

#include "../joint_value_checks.hpp"
#include "budget.hpp"
#include "plan_context.hpp"
#include "stages.hpp"

namespace orvalt {

namespace detail {

//! The point-to-point plan, stage by stage.
std::expected<Trajectory, PlanningError> plan_point_to_point(PlanContext& context, const detail::Budget& budget) {
    using detail::PathOrigin;
    using detail::Searched;
    if (auto refused = check_request(context)) {
        return std::unexpected(*refused);
    }
    // Moved out: a copy of the sampled trajectory would cost as much as sampling it.
    if (auto direct = try_direct_profile(context)) {
        return std::move(*direct);
    }
    auto policy = try_policies(context, budget);
    if (policy.finished) {
        return std::move(*policy.finished);
    }
    PathOrigin origin = PathOrigin::Policy;
    if (!policy.gave_path) {
        const auto chosen = choose_initial_path(context);
        if (!chosen) {
            return std::unexpected(chosen.error());
        }
        origin = *chosen;
    }
    // A path stuck colliding from its start is handed to the clutter rescue.
    const detail::Budget first =
        context.motion.ignore_collisions
            ? budget
            : budget.handing_back_stuck_after(detail::Budget::colliding_steps_before_tree_search);
    Searched searched = detail::search_path(context, origin, first);
    if (searched.outcome == Searched::Outcome::StuckColliding) {
        searched = rescue_stuck_path(context, origin, budget);
    }
    if (searched.outcome == Searched::Outcome::NotFound) {
        detail::finish_not_found(context);
    }
    return std::move(searched.result);
}

}  // namespace detail

std::expected<Trajectory, PlanningError> Planner::plan_collision_free(const Waypoint& start, const Waypoint& goal,
                                                                      const std::shared_ptr<Robot>& robot,
                                                                      const Motion& motion) {
    const auto t0 = std::chrono::steady_clock::now();
    check_parameters();
    if (!robot) {
        throw OrvaltError("planner", "Please pass a valid 'robot' to plan for.");
    }
    detail::check_dynamic_robot_trajectories(*environment, dynamic_robot_trajectories);

    const std::size_t dofs = robot->get_degrees_of_freedom();
    detail::PlanContext context {*this, robot, motion, start, goal, t0, dofs, mirvek::InputParameter(dofs)};
    return detail::plan_point_to_point(context, detail::Budget::for_plan(*this, t0));
}

}  // namespace orvalt
