#include <chrono>
#include <limits>
#include <memory>
#include <utility>
#include <string>

#include <orvalt/core/obstacle.hpp>
#include <orvalt/core/utils.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/motions/point_resolution.hpp>
#include <orvalt/robots/robot.hpp>

#include "../joint_value_checks.hpp"
#include "plan_context.hpp"
#include "stages.hpp"

namespace orvalt::detail {

namespace {

std::string p2p_obstacle_name(const Obstacle* obstacle) {
    return obstacle != nullptr ? obstacle->name : std::string {};
}

std::string p2p_collision_pair(const Collision& collision) {
    return "'" + p2p_obstacle_name(collision.detail.link_obstacle) + "' and '" +
           p2p_obstacle_name(collision.detail.other_obstacle) + "'. ";
}

}  // namespace

//! Stage one: the request's sizes, the goal's limits, start and goal collisions, and the motion's
//! waypoints resolved into the plan's context. An error ends the plan without telemetry.
Stage<PlanContext> resolve_request(Planner& planner, const std::shared_ptr<Robot>& robot, const Motion& motion,
                                   const Waypoint& start_waypoint, const Waypoint& goal_waypoint,
                                   std::chrono::steady_clock::time_point t0) {
    const std::size_t dofs = robot->get_degrees_of_freedom();
    PlanContext context {planner, robot, motion, start_waypoint, goal_waypoint, t0, dofs, mirvek::InputParameter(dofs)};
    const auto& start = context.start.position;
    const auto& goal = context.goal.position;
    if (start.size() != dofs) {
        return std::unexpected(
            refused(PlanningError {PlanningError::DegreesOfFreedom.code,
                                   "Start waypoint has different degrees of freedom (" + std::to_string(start.size()) +
                                       ") than the robot (" + std::to_string(dofs) + ")."}));
    }
    if (goal.size() != dofs) {
        return std::unexpected(
            refused(PlanningError {PlanningError::DegreesOfFreedom.code,
                                   "Goal waypoint has different degrees of freedom (" + std::to_string(goal.size()) +
                                       ") than the robot (" + std::to_string(dofs) + ")."}));
    }
    if (auto error = detail::invalid_dynamic_limits(*robot)) {
        return std::unexpected(refused(std::move(*error)));
    }
    const auto min = robot->get_min_position();
    const auto max = robot->get_max_position();
    // A start beyond a limit cannot be left within the limits.
    if (orvalt::detail::first_joint_outside(start, min, max)) {
        return std::unexpected(
            refused(PlanningError {PlanningError::JointLimitsExceeded.code,
                                   "Start position [" + join(start, 4) + "] is outside of the robot's limits of [" +
                                       join(min, 4) + "] and [" + join(max, 4) + "]."}));
    }
    if (orvalt::detail::first_joint_outside(goal, min, max)) {
        return std::unexpected(
            refused(PlanningError {PlanningError::GoalOutsideLimits.code,
                                   "Goal position [" + join(goal, 4) + "] is outside of the robot's limits of [" +
                                       join(min, 4) + "] and [" + join(max, 4) + "]."}));
    }
    // A motion that ignores collisions is never tested for them, its ends included.
    const auto& collision = *context.planner.environment->collision;
    // A motion with a linear section runs its point-to-point part from or to the section's far end.
    if (context.collides(start)) {
        return std::unexpected(refused(PlanningError {
            PlanningError::Collision.code,
            std::string(motion.linear_retraction ? "The far end of the linear retraction" : "Start state") +
                " at joint position [" + join(start, 4) + "] is in collision due to obstacles " +
                p2p_collision_pair(collision)}));
    }
    if (context.collides(goal)) {
        return std::unexpected(refused(
            PlanningError {PlanningError::Collision.code,
                           std::string(motion.linear_approach ? "The far end of the linear approach" : "Goal state") +
                               " at joint position [" + join(goal, 4) + "] is in collision due to obstacles " +
                               p2p_collision_pair(collision)}));
    }
    // A state whose own motion carries a joint past a limit fails every timing, whatever the path:
    // no search can find one, and none is started.
    if (auto error = orvalt::detail::start_cannot_be_left(context.start, *robot)) {
        return std::unexpected(refused(std::move(*error)));
    }
    if (auto error = orvalt::detail::goal_cannot_be_reached(context.goal, *robot)) {
        return std::unexpected(refused(std::move(*error)));
    }

    auto& input = context.input;
    input.current_position = start;
    input.current_velocity = context.start.velocity;
    input.current_acceleration = context.start.acceleration;
    input.target_position = goal;
    input.target_velocity = context.goal.velocity;
    input.target_acceleration = context.goal.acceleration;
    input.max_velocity = robot->get_max_velocity();
    input.max_acceleration = robot->get_max_acceleration();
    input.max_jerk = robot->get_max_jerk();
    // Every profile of the search keeps the joints within their limits, also where it swings
    // through an intermediate position that sits on one.
    detail::keep_within_position_limits(input, *robot);
    input.synchronization = mirvek::Synchronization::Phase;

    if (context.motion.waypoints.size() > 3) {
        return std::unexpected(refused(PlanningError {
            PlanningError::NotSupported.code, "Currently, only up to 3 intermediate waypoints are supported."}));
    }
    for (const Point& point : context.motion.waypoints) {
        Waypoint resolved;
        if (!PointImpl::get_waypoint_in_joint_space(point, robot, start, resolved)) {
            return std::unexpected(
                refused(PlanningError {PlanningError::InverseKinematics.code,
                                       "Could not find an inverse kinematics for an intermediate waypoint."}));
        }
        if (resolved.position.size() != dofs) {
            return std::unexpected(refused(PlanningError {PlanningError::DegreesOfFreedom.code,
                                                          "Intermediate waypoint has different degrees of freedom (" +
                                                              std::to_string(resolved.position.size()) +
                                                              ") than the robot (" + std::to_string(dofs) + ")."}));
        }
        if (context.collides(resolved.position)) {
            return std::unexpected(
                refused(PlanningError {PlanningError::Collision.code, "Intermediate waypoint is in collision."}));
        }
        context.waypoints.push_back(resolved.position);
    }
    return context;
}

//! Stage two: the single jerk-limited profile from start to goal, when nothing asks for more.
Stage<void> try_direct_profile(const PlanContext& context) {
    if (!(context.motion.orientation_loss_weight < std::numeric_limits<double>::epsilon()) ||
        !context.motion.waypoints.empty()) {
        return {};
    }
    mirvek::Mirvek generator(context.dofs, context.planner.delta_time);
    mirvek::Trajectory profile(context.dofs);
    if (static_cast<int>(generator.calculate(context.input, profile)) < 0) {
        return {};
    }
    // A direct profile that collides mostly crosses an obstacle about its middle: a few poses there
    // refuse most such profiles before the fine verification of the whole trajectory. Robots that
    // move meanwhile are left to the verification, which poses them along.
    if (!context.motion.ignore_collisions && context.planner.dynamic_robot_trajectories.empty()) {
        std::vector<double> position(context.dofs);
        for (const double fraction : {0.5, 0.25, 0.75, 0.125, 0.375, 0.625, 0.875}) {
            profile.position_at(fraction * profile.duration, position);
            if (context.collides(position)) {
                return {};
            }
        }
    }
    if (auto ending = verified_ending(context.verify(profile, context.motion), profile, "direct", {})) {
        return std::unexpected(std::move(*ending));
    }
    return {};
}

}  // namespace orvalt::detail
