#include <orvalt/planner/planner.hpp>

#include <chrono>
#include <utility>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/robot.hpp>

#include "../joint_value_checks.hpp"
#include "budget.hpp"
#include "path_search.hpp"
#include "plan_context.hpp"
#include "search_checks.hpp"
#include "stages.hpp"

namespace orvalt {

namespace detail {

namespace {

//! The free path's final optimisation, then the verification of what it returns: the finished
//! plan, or none when the path collides between the checks as sampled. The final optimisation
//! comes first: an optimum that passes the verification is returned without the searched path's
//! own verification, which it makes needless.
std::optional<Ending> polish_and_verify(Evaluator& with, const Budget& budget, Searched& searched) {
    if (!searched.path.has_fixed_position()) {
        if (auto polished = polish(with, budget, searched)) {
            return solution(std::move(*polished), searched.profile, "planner", searched.path.positions);
        }
    }
    auto verified = with.checks.verify(searched.profile);
    if (!verified) {
        return solution(std::unexpected(verified.error()), searched.profile, "planner", searched.path.positions);
    }
    if (*verified) {
        return solution(std::move(**verified), searched.profile, "planner", searched.path.positions);
    }
    return std::nullopt;
}

//! How the plan ends after its searches.
Ending ending_of(Searched searched) {
    if (searched.outcome == Searched::Outcome::Done) {
        return std::move(*searched.ending);
    }
    return not_found(std::move(searched.path.positions));
}

//! Every stage after the request's checks, up to the ending that the last one records.
Ending plan_ending(const PlanContext& context, const Budget& budget) {
    // Moved out: a copy of the sampled trajectory would cost as much as sampling it.
    if (auto direct = try_direct_profile(context)) {
        return std::move(*direct);
    }
    auto policy = try_policies(context, budget);
    if (policy.finished) {
        return std::move(*policy.finished);
    }
    std::optional<Path> path = std::move(policy.path);
    if (!path) {
        auto chosen = choose_initial_path(context);
        if (!chosen) {
            return refused(chosen.error());
        }
        path = std::move(*chosen);
    }
    return search_from_initial_path(context, std::move(*path), budget);
}

}  // namespace

Ending search_from_initial_path(const PlanContext& context, Path path, const Budget& budget) {
    // A path stuck colliding from its start is handed to the clutter rescue, and so is one of the
    // plan's own that cannot be timed: the rescue looks for another.
    const bool rescued = !context.motion.ignore_collisions;
    const Budget first = rescued ? budget.handing_back_stuck_after(Budget::colliding_steps_before_tree_search) : budget;
    Searched searched = search_path(context, std::move(path), first);
    if (rescued &&
        (searched.outcome == Searched::Outcome::StuckColliding || searched.outcome == Searched::Outcome::Untimed)) {
        searched = rescue_stuck_path(context, std::move(searched), budget);
    }
    return ending_of(std::move(searched));
}

Searched search_path(const PlanContext& context, Path path, const Budget& budget) {
    PathSearch search(context, std::move(path), budget);
    Searched searched = search.run();
    while (searched.outcome == Searched::Outcome::Free) {
        if (auto ending = polish_and_verify(search.evaluator(), budget, searched)) {
            searched.outcome = Searched::Outcome::Done;
            searched.ending = std::move(*ending);
        } else if (searched.at_verification_step) {
            // A path that collides between the checks of the verification step is never returned.
            searched.outcome = Searched::Outcome::NotFound;
        } else {
            searched = search.search_on_at_verification_step(std::move(searched));
        }
    }
    return searched;
}

//! The point-to-point plan, stage by stage.
std::expected<Trajectory, PlanningError> plan_point_to_point(PlanContext& context, const Budget& budget) {
    if (auto refused = check_request(context)) {
        return std::unexpected(*refused);
    }
    return record(context, plan_ending(context, budget));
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
