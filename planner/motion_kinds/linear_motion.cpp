#include <orvalt/planner/motion_kinds/linear_motion.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include <orvalt/core/utils.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/motions/linear_motion.hpp>
#include <orvalt/motions/point_resolution.hpp>
#include <orvalt/planner/sections/cartesian_section.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/planner/selection.hpp>
#include <orvalt/planner/sections/speed_limit.hpp>
#include <orvalt/planner/sections/tracking.hpp>
#include <orvalt/robots/robot.hpp>

#include "../motion_robots.hpp"
#include "../joint_value_checks.hpp"
#include "../plan_timing.hpp"
#include "../sections/section_common.hpp"
#include "../trajectory_checks.hpp"

namespace orvalt {

namespace {

constexpr int line_slow_down_rounds = 3;
//! Each re-timing slows down by the measured excess and this much more, so that a joint that
//! cruises at its limit lands inside it rather than on it up to rounding.
constexpr double line_slow_down_margin = 1.01;
//! The local frame in which the line is timed keeps the start's Euler angles far from their seam.
constexpr double linear_local_frame_angle = M_PI / 2.0;

std::optional<PlanningError> line_end_outside_limits(const std::vector<double>& position,
                                                     const std::vector<double>& min, const std::vector<double>& max,
                                                     const PlanningError& code, const std::string& which) {
    for (std::size_t d = 0; d < position.size() && d < min.size(); ++d) {
        if (position[d] < min[d] || position[d] > max[d]) {
            return PlanningError {code.code, which + " position [" + join(position, 4) +
                                                 "] is outside of the robot's limits of [" + join(min, 4) + "] and [" +
                                                 join(max, 4) + "]."};
        }
    }
    return std::nullopt;
}

std::string line_ratio_text(double ratio) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f", ratio);
    return text;
}

}  // namespace

namespace motion {

std::expected<Trajectory, PlanningError> plan_linear_motion(const std::shared_ptr<RobotArm>& robot,
                                                            const Waypoint& start, const Waypoint& goal,
                                                            double delta_time) {
    const auto min = robot->get_min_position();
    const auto max = robot->get_max_position();
    if (auto error = line_end_outside_limits(start.position, min, max, PlanningError::JointLimitsExceeded, "Start")) {
        return std::unexpected(*error);
    }
    if (auto error = line_end_outside_limits(goal.position, min, max, PlanningError::GoalOutsideLimits, "Goal")) {
        return std::unexpected(*error);
    }

    const Frame start_tcp = robot->calculate_tcp(start.position);
    const Frame goal_tcp = robot->calculate_tcp(goal.position);
    const Frame local_rotation = Frame::from_euler(0, 0, 0, linear_local_frame_angle, 0, 0);
    const Frame to_local = local_rotation * start_tcp.inverse();

    mirvek::InputParameter input(6);
    const auto start_pose = local_rotation.to_euler();
    const auto goal_pose = Frame(to_local * goal_tcp).to_euler();
    input.current_position.assign(start_pose.begin(), start_pose.end());
    input.target_position.assign(goal_pose.begin(), goal_pose.end());
    const auto angles =
        nearest_euler_angles({start_pose[3], start_pose[4], start_pose[5]}, {goal_pose[3], goal_pose[4], goal_pose[5]});
    std::copy(angles.begin(), angles.end(), input.target_position.begin() + 3);
    input.synchronization = mirvek::Synchronization::Phase;
    // Continuous durations keep all six coordinates phase-synchronised, and so the line straight;
    // a discrete duration would let them drift apart.
    input.duration_discretization = mirvek::DurationDiscretization::Continuous;
    // Limits derived at both ends, then slowed down by a time scale.
    const auto set_limits = [&](double time_scale) {
        const double unlimited = std::numeric_limits<double>::max();
        input.max_velocity.assign(6, unlimited);
        input.max_acceleration.assign(6, unlimited);
        input.max_jerk.assign(6, unlimited);
        tighten_cartesian_limits(start.position, robot, input, 1.0);
        tighten_cartesian_limits(goal.position, robot, input, 1.0);
        motion::detail::slow_down_cartesian_limits(input, time_scale);
    };
    set_limits(1.0);

    mirvek::Mirvek generator(6, delta_time, 0);
    mirvek::Trajectory profile(6, 0);
    if (generator.calculate(input, profile) != mirvek::Result::Success) {
        return std::unexpected(PlanningError {PlanningError::Internal.code, "Could not find a Cartesian trajectory."});
    }
    const Frame to_world = start_tcp * local_rotation.inverse();
    auto trajectory = trajectory_from_cartesian_mirvek(robot, profile, delta_time, start.position, to_world);
    if (!trajectory) {
        return trajectory;
    }

    // The Cartesian limits hold at both ends only; in between the Jacobian may ask more of a
    // joint. Slow the profile down by the excess measured over velocity, acceleration and jerk,
    // compounding, until every joint keeps its limits.
    double slow_down = 1.0;
    mirvek::Trajectory retimed(6, 0);
    for (int round = 0;; ++round) {
        const auto usage = orvalt::detail::limit_usage(*trajectory, *robot);
        if (usage.within_dynamic_limits()) {
            return trajectory;
        }
        // A slow-down past the longest trajectory there can be is no motion either.
        const bool endless = !(profile.duration * slow_down * usage.time_scale() <
                               delta_time * static_cast<double>(Trajectory::max_samples / 2));
        if (round == line_slow_down_rounds || endless) {
            return std::unexpected(PlanningError {
                PlanningError::JointLimitsExceeded.code,
                PlanningError::JointLimitsExceeded.description + " After " + std::to_string(round) +
                    " re-timings of the linear motion a joint still uses " + line_ratio_text(usage.worst_ratio()) +
                    " times its velocity, acceleration or jerk limit."});
        }
        slow_down *= usage.time_scale() * line_slow_down_margin;
        set_limits(slow_down);
        if (generator.calculate(input, retimed) != mirvek::Result::Success) {
            continue;
        }
        if (auto slower = trajectory_from_cartesian_mirvek(robot, retimed, delta_time, start.position, to_world)) {
            trajectory = std::move(slower);
        }
    }
}

}  // namespace motion

std::expected<Trajectory, PlanningError> Planner::plan(const LinearMotion& motion) {
    const detail::EnvironmentCall call(*environment);
    const auto t0 = std::chrono::steady_clock::now();
    const auto [robot, handle, arms] = detail::bind_motion(*environment, motion.robot, motion.caller_robot);
    auto stand_in = environment->collision->stand_in(robot, arms);

    if (auto error = detail::invalid_dynamic_limits(*robot)) {
        return std::unexpected(*error);
    }
    // Refused as by the point-to-point motions, instead of failing somewhere in the kinematics.
    for (const auto& [point, which] : {std::pair {&motion.start, "Start"}, std::pair {&motion.goal, "Goal"}}) {
        if (auto error = detail::non_finite_joint(*point, which)) {
            return std::unexpected(*error);
        }
    }
    Waypoint start;
    Waypoint goal;
    const auto selection = motion::linear_selection();
    const PlanningError resolved = PointImpl::get_start_goal_waypoints(
        motion.start, motion.goal, start, goal, robot, selection.cost, selection.start_check, selection.goal_check);
    if (resolved.code <= 0) {
        return std::unexpected(resolved);
    }
    if (auto error = detail::state_beyond_limits(start, *robot, "Start")) {
        return std::unexpected(*error);
    }
    const auto arm = std::dynamic_pointer_cast<RobotArm>(robot);
    if (!arm) {
        return std::unexpected(PlanningError {PlanningError::NotSupported.code,
                                              "Linear motions are currently only supported for single arm robots."});
    }
    auto result = motion::plan_linear_motion(arm, start, goal, delta_time);
    last_calculation_duration = detail::elapsed_ms(t0);
    if (result && !motion.ignore_collisions && detail::collides_along(*environment->collision, robot, *result)) {
        result = std::unexpected(
            PlanningError {PlanningError::Collision.code, "The linear motion is in collision with the environment."});
    }
    // The robot moves to the goal only when it gets there.
    if (result) {
        detail::close_plan(*result, *robot, &goal.position, stand_in, *environment->collision, handle);
    }
    return result;
}

}  // namespace orvalt
