#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

namespace {

//! A vector of the wrong size for the robot, or an end beyond the robot's limits (or limits that
//! are no limits at all).
std::optional<PlanningError> misfit_ends(const Robot& robot, const std::vector<double>& start,
                                         const std::vector<double>& goal, std::size_t dofs) {
    const auto wrong_size = [dofs](const char* which, std::size_t size) {
        return PlanningError {PlanningError::DegreesOfFreedom.code,
                              std::string(which) + " waypoint has different degrees of freedom (" +
                                  std::to_string(size) + ") than the robot (" + std::to_string(dofs) + ")."};
    };
    if (start.size() != dofs) {
        return wrong_size("Start", start.size());
    }
    if (goal.size() != dofs) {
        return wrong_size("Goal", goal.size());
    }
    if (auto error = detail::invalid_dynamic_limits(robot)) {
        return error;
    }
    const auto min = robot.get_min_position();
    const auto max = robot.get_max_position();
    const auto outside = [&](const PlanningError& kind, const char* which, const std::vector<double>& position) {
        return PlanningError {kind.code, std::string(which) + " position [" + join(position, 4) +
                                             "] is outside of the robot's limits of [" + join(min, 4) + "] and [" +
                                             join(max, 4) + "]."};
    };
    // A start beyond a limit cannot be left within the limits.
    if (orvalt::detail::first_joint_outside(start, min, max)) {
        return outside(PlanningError::JointLimitsExceeded, "Start", start);
    }
    if (orvalt::detail::first_joint_outside(goal, min, max)) {
        return outside(PlanningError::GoalOutsideLimits, "Goal", goal);
    }
    return std::nullopt;
}

//! An end in collision. A motion with a linear section runs its point-to-point part from or to
//! the section's far end, named as such; a motion that ignores collisions is never tested for
//! them, its ends included.
std::optional<PlanningError> colliding_end(const PlanContext& context) {
    const auto& collision = *context.planner.environment->collision;
    const auto in_collision = [&](const std::string& which, const std::vector<double>& position) {
        return PlanningError {PlanningError::Collision.code, which + " at joint position [" + join(position, 4) +
                                                                 "] is in collision due to obstacles " +
                                                                 p2p_collision_pair(collision)};
    };
    if (context.collides(context.start.position)) {
        return in_collision(context.motion.linear_retraction ? "The far end of the linear retraction" : "Start state",
                            context.start.position);
    }
    if (context.collides(context.goal.position)) {
        return in_collision(context.motion.linear_approach ? "The far end of the linear approach" : "Goal state",
                            context.goal.position);
    }
    return std::nullopt;
}

//! The profile request from start to goal within the robot's limits.
void fill_profile_request(PlanContext& context, const Robot& robot) {
    auto& input = context.input;
    input.current_position = context.start.position;
    input.current_velocity = context.start.velocity;
    input.current_acceleration = context.start.acceleration;
    input.target_position = context.goal.position;
    input.target_velocity = context.goal.velocity;
    input.target_acceleration = context.goal.acceleration;
    input.max_velocity = robot.get_max_velocity();
    input.max_acceleration = robot.get_max_acceleration();
    input.max_jerk = robot.get_max_jerk();
    // Every profile of the search keeps the joints within their limits, also where it swings
    // through an intermediate position that sits on one.
    detail::keep_within_position_limits(input, robot);
    input.synchronization = mirvek::Synchronization::Phase;
}

//! The motion's intermediate waypoints resolved from the start into the context, each free.
std::optional<PlanningError> resolve_waypoints(PlanContext& context, const std::shared_ptr<Robot>& robot) {
    if (context.motion.waypoints.size() > 3) {
        return PlanningError {PlanningError::NotSupported.code,
                              "Currently, only up to 3 intermediate waypoints are supported."};
    }
    for (const Point& point : context.motion.waypoints) {
        Waypoint resolved;
        if (!PointImpl::get_waypoint_in_joint_space(point, robot, context.start.position, resolved)) {
            return PlanningError {PlanningError::InverseKinematics.code,
                                  "Could not find an inverse kinematics for an intermediate waypoint."};
        }
        if (resolved.position.size() != context.dofs) {
            return PlanningError {PlanningError::DegreesOfFreedom.code,
                                  "Intermediate waypoint has different degrees of freedom (" +
                                      std::to_string(resolved.position.size()) + ") than the robot (" +
                                      std::to_string(context.dofs) + ")."};
        }
        if (context.collides(resolved.position)) {
            return PlanningError {PlanningError::Collision.code, "Intermediate waypoint is in collision."};
        }
        context.waypoints.push_back(resolved.position);
    }
    return std::nullopt;
}

}  // namespace

//! Stage one: the request's sizes, the goal's limits, start and goal collisions, and the motion's
//! waypoints resolved into the plan's context. An error ends the plan without telemetry.
Stage<PlanContext> resolve_request(Planner& planner, const std::shared_ptr<Robot>& robot, const Motion& motion,
                                   const Waypoint& start_waypoint, const Waypoint& goal_waypoint,
                                   std::chrono::steady_clock::time_point t0) {
    const std::size_t dofs = robot->get_degrees_of_freedom();
    PlanContext context {planner, robot, motion, start_waypoint, goal_waypoint, t0, dofs, mirvek::InputParameter(dofs)};
    auto error = misfit_ends(*robot, context.start.position, context.goal.position, dofs);
    if (!error) {
        error = colliding_end(context);
    }
    // A state whose own motion carries a joint past a limit fails every timing, whatever the path:
    // no search can find one, and none is started.
    if (!error) {
        error = orvalt::detail::start_cannot_be_left(context.start, *robot);
    }
    if (!error) {
        error = orvalt::detail::goal_cannot_be_reached(context.goal, *robot);
    }
    if (!error) {
        fill_profile_request(context, *robot);
        error = resolve_waypoints(context, robot);
    }
    if (error) {
        return std::unexpected(refused(std::move(*error)));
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
