#include <orvalt/planner/planner.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/log.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/robot.hpp>

#include "../joint_value_checks.hpp"
#include "budget.hpp"
#include "path_search.hpp"
#include "plan_context.hpp"
#include "search_checks.hpp"
#include "stages.hpp"

namespace orvalt {

std::expected<Trajectory, PlanningError> Planner::plan_collision_free(const Waypoint& start, const Waypoint& goal,
                                                                      const std::shared_ptr<Robot>& robot,
                                                                      const Motion& motion) {
    const detail::EnvironmentCall call(*environment);
    const auto t0 = std::chrono::steady_clock::now();
    check_parameters();
    if (!robot) {
        throw OrvaltError("planner", "Please pass a valid 'robot' to plan for.");
    }
    detail::check_dynamic_robot_trajectories(*environment, dynamic_robot_trajectories);
    return detail::plan_point_to_point(*this, robot, motion, start, goal, t0);
}

namespace detail {

namespace {

Ending plan_stages(const PlanContext& context, const Budget& budget);
Ending ending_of_search(Stage<Searched>&& searched);
std::optional<Ending> polish_and_verify(Evaluator& with, const Budget& budget, const Searched& searched);

}  // namespace

std::expected<Trajectory, PlanningError> plan_point_to_point(Planner& planner, const std::shared_ptr<Robot>& robot,
                                                             const Motion& motion, const Waypoint& start,
                                                             const Waypoint& goal,
                                                             std::chrono::steady_clock::time_point t0) {
    auto resolved = resolve_request(planner, robot, motion, start, goal, t0);
    if (!resolved) {
        return std::move(resolved.error().result);  // a refusal, which nothing records
    }
    const PlanContext& context = *resolved;
    return record(context, plan_stages(context, Budget::for_plan(planner, t0)));
}

namespace {

//! Every stage after the request's checks, up to the ending with which the first of them ends the
//! plan.
Ending plan_stages(const PlanContext& context, const Budget& budget) {
    if (auto direct = try_direct_profile(context); !direct) {
        // Moved out: a copy of the sampled trajectory would cost as much as sampling it.
        return std::move(direct.error());
    }
    auto policy = try_policies(context, budget);
    if (!policy) {
        return std::move(policy.error());
    }
    std::optional<Path> path = std::move(*policy);
    if (!path) {
        auto chosen = choose_initial_path(context);
        if (!chosen) {
            return std::move(chosen.error());
        }
        path = std::move(*chosen);
    }
    return search_from_initial_path(context, std::move(*path), budget);
}

}  // namespace

Ending search_from_initial_path(const PlanContext& context, Path path, const Budget& budget) {
    // A path stuck colliding from its start is handed to the clutter rescue, and so is one of the
    // plan's own that cannot be timed: the rescue looks for another. An end that no path can time
    // never gets here (`resolve_request`): every path of the rescue would share it.
    const bool rescued = !context.motion.ignore_collisions;
    const Budget first = rescued ? budget.handing_back_stuck_after(Budget::colliding_steps_before_tree_search) : budget;
    Stage<Searched> searched = search_path(context, std::move(path), first);
    if (searched && rescued &&
        (searched->outcome == Searched::Outcome::StuckColliding || searched->outcome == Searched::Outcome::Untimed)) {
        return ending_of_search(rescue_stuck_path(context, std::move(*searched), budget));
    }
    return ending_of_search(std::move(searched));
}

Stage<Searched> search_path(const PlanContext& context, Path path, const Budget& budget) {
    PathSearch search(context, std::move(path), budget);
    Searched searched = search.run();
    while (searched.outcome == Searched::Outcome::Free) {
        if (auto ending = polish_and_verify(search.evaluator(), budget, searched)) {
            return std::unexpected(std::move(*ending));
        }
        if (searched.at_verification_step) {
            // A path that collides between the checks of the verification step is never returned.
            searched.outcome = Searched::Outcome::NotFound;
        } else {
            searched = search.search_on_at_verification_step(std::move(searched));
        }
    }
    if (searched.outcome == Searched::Outcome::Untimed) {
        const std::string why = mirvek::describe(searched.timing);
        if (given_by_caller(searched.path.origin)) {
            return std::unexpected(refused(
                PlanningError {PlanningError::Internal.code,
                               "The initial path through the motion's waypoints cannot be timed: " + why + "."}));
        }
        // A path of the plan's own making that cannot be timed is refused like any candidate that
        // cannot: the plan goes on another way where it has one.
        log::debug("planner", "The initial path cannot be timed: " + why + ".");
    }
    return searched;
}

namespace {

//! How the plan ends after its searches: with the ending one of them found, else without a path.
Ending ending_of_search(Stage<Searched>&& searched) {
    if (!searched) {
        return std::move(searched.error());
    }
    return not_found(std::move(searched->path.positions));
}

//! The free path's final optimisation, then the verification of what it returns: the finished
//! plan, or none when the path collides between the checks as sampled. The final optimisation
//! comes first: an optimum that passes the verification is returned without the searched path's
//! own verification, which it makes needless.
std::optional<Ending> polish_and_verify(Evaluator& with, const Budget& budget, const Searched& searched) {
    if (!searched.path.has_fixed_position()) {
        if (auto polished = polish(with, budget, searched)) {
            return solution(std::move(polished->trajectory), polished->profile, "planner",
                            std::move(polished->positions));
        }
    }
    return verified_ending(with.checks.verify(searched.profile), searched.profile, "planner", searched.path.positions);
}

}  // namespace

}  // namespace detail

}  // namespace orvalt
