/*
 * Puts the search's collision questions to the one collision world of the planner's environment.
 * The profile checks pass the context's robot and the planner's dynamic robot trajectories along
 * with a query built afresh for each call, so no setting carries over between calls. Single
 * positions and the final verification go to the plan context instead.
 */
#include "search_checks.hpp"

#include <limits>

#include <orvalt/environment/collision.hpp>
#include <orvalt/environment/environment.hpp>

#include "plan_context.hpp"

namespace orvalt::detail {

namespace {

//! A distance question's answer as the search compares it: the least distance of the colliding
//! samples, the largest finite float when none collides.
DistanceAnswer distance_of(const TrajectoryAnswer& answer) {
    // A free profile gets the largest float, so it beats the finite distance of a colliding one:
    // against a best distance of 0.02, it counts as greater.
    return DistanceAnswer {answer.collides, answer.collides ? answer.min_distance : std::numeric_limits<float>::max()};
}

}  // namespace

// Only references are kept, so the context and its environment's collision world must outlive this
// object; both pointers on the way are dereferenced unchecked.
SearchChecks::SearchChecks(const PlanContext& context)
    : context(context), collision(*context.planner.environment->collision) {}

bool SearchChecks::position_collides(const std::vector<double>& position) { return context.collides(position); }

bool SearchChecks::grid_collides(const mirvek::Trajectory& profile, double time_step) {
    // Answered before a query is built, so the profile is not sampled at all.
    if (context.motion.ignore_collisions) {
        return false;
    }
    const TrajectoryQuery query {.time_step = time_step, .order = SampleOrder::CoarseToFine};
    return collision.check(context.robot, profile, query, context.planner.dynamic_robot_trajectories).collides;
}

DistanceAnswer SearchChecks::distance_above(const mirvek::Trajectory& profile, double time_step, float best_distance) {
    return distance_of(collision.check(context.robot, profile,
                                       TrajectoryQuery {time_step, SampleOrder::InOrder, true, best_distance},
                                       context.planner.dynamic_robot_trajectories));
}

DistanceAnswer SearchChecks::distance_check(const mirvek::Trajectory& profile, double time_step) {
    const TrajectoryQuery query {.time_step = time_step, .order = SampleOrder::InOrder, .distance = true};
    return distance_of(collision.check(context.robot, profile, query, context.planner.dynamic_robot_trajectories));
}

// Takes no time step, unlike the other profile checks: the context gets only the profile and its
// own motion.
std::expected<std::optional<Trajectory>, PlanningError> SearchChecks::verify(const mirvek::Trajectory& profile) {
    return context.verify(profile, context.motion);
}

}  // namespace orvalt::detail
