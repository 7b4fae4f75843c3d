/*
 * Plans a motion as up to three pieces: an optional linear retraction from the start, a
 * collision-free middle, and an optional linear approach to the goal. resolve_ends first turns the
 * motion's start and goal into checked waypoints, and plan then moves those waypoints to the inner
 * ends of the linear sections. Both sections are computed before the middle, since they decide
 * where it begins and ends, yet the pieces are joined in travel order. The first step that fails
 * ends planning with its error, and no partial trajectory is returned.
 */
#include <orvalt/planner/planner.hpp>

#include <chrono>
#include <utility>

#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/point_resolution.hpp>
#include <orvalt/planner/sections/linear_section.hpp>
#include <orvalt/planner/selection.hpp>
#include <orvalt/robots/robot.hpp>

#include "motion_robots.hpp"
#include "joint_value_checks.hpp"
#include "point_to_point/plan_context.hpp"
#include "plan_timing.hpp"
#include "trajectory_checks.hpp"

namespace orvalt {

namespace {

// Only these three fields change; anything else the waypoint carries stays as resolve_ends left
// it.
void plan_motion_take_state(Waypoint& waypoint, const State& state) {
    waypoint.position = state.position;
    waypoint.velocity = state.velocity;
    waypoint.acceleration = state.acceleration;
}

}  // namespace

namespace detail {

std::expected<MotionEnds, PlanningError> resolve_ends(Planner& planner, const Motion& motion,
                                                      const std::optional<Point>& start,
                                                      const std::optional<Point>& goal) {
    // Planning uses the motion's own copy of the robot; the caller's handle only receives the end.
    const auto& environment = planner.environment;
    MotionEnds ends;
    auto binding = bind_motion(*environment, motion.robot, motion.caller_robot);
    ends.robot = std::move(binding.robot);
    ends.handle = std::move(binding.handle);

    // An empty result means that the given point and the motion's own start could not be matched
    // to a state of this robot.
    const auto start_point = PointImpl::get_state(ends.robot, motion.start, start);
    if (!start_point) {
        return std::unexpected(
            PlanningError {PlanningError::WaypointRegionMismatch.code,
                           "Given start configuration doesn't match with motion '" + motion.name + "'."});
    }
    const auto goal_point = PointImpl::get_state(ends.robot, motion.goal, goal);
    if (!goal_point) {
        return std::unexpected(
            PlanningError {PlanningError::WaypointRegionMismatch.code,
                           "Given goal configuration doesn't match with motion '" + motion.name + "'."});
    }
    // A NaN would otherwise pass for a colliding state, or reach the search and the generator.
    for (const auto& [point, which] : {std::pair {&*start_point, "Start"}, std::pair {&*goal_point, "Goal"}}) {
        // The start comes first in the list, so when both ends hold a non-finite joint, the start
        // is the one reported.
        if (auto error = non_finite_joint(*point, which)) {
            return std::unexpected(*error);
        }
    }
    // The robot's link objects, built from it, stand in for those of the arms it plans for only
    // while it plans: the world keeps what the caller's last update made it.
    ends.stand_in = environment->collision->stand_in(ends.robot, binding.arms);

    const auto selection = motion::point_to_point_selection(motion, *environment);
    const PlanningError resolved =
        PointImpl::get_start_goal_waypoints(*start_point, *goal_point, ends.start, ends.goal, ends.robot,
                                            selection.cost, selection.start_check, selection.goal_check);
    // Only codes above zero count as success; zero and negative codes go back to the caller as
    // errors.
    if (resolved.code <= 0) {
        return std::unexpected(resolved);
    }
    // This has to follow the waypoint selection, which is what fills ends.start.
    if (auto error = state_beyond_limits(ends.start, *ends.robot, "Start")) {
        return std::unexpected(*error);
    }
    return ends;
}

}  // namespace detail

std::expected<Trajectory, PlanningError> Planner::plan(const Motion& motion, const std::optional<Point>& start,
                                                       const std::optional<Point>& goal) {
    // Held until plan returns. The recursive call below creates a second one while this one is
    // still alive, so EnvironmentCall must allow nesting.
    const detail::EnvironmentCall call(*environment);
    // Planning restarts with the replacement motion, and the recursion ends once
    // with_current_arm_names has nothing more to replace.
    if (const auto current = detail::with_current_arm_names(*environment, motion)) {
        return plan(*current, start, goal);
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto ends = detail::resolve_ends(*this, motion, start, goal);
    if (!ends) {
        return std::unexpected(ends.error());
    }
    auto& [robot, handle, start_waypoint_resolved, goal_waypoint_resolved, stand_in] = *ends;
    // Working copies: the linear sections overwrite them, while the resolved goal must stay intact
    // for close_plan.
    Waypoint start_waypoint = start_waypoint_resolved;
    Waypoint goal_waypoint = goal_waypoint_resolved;

    Trajectory result(robot->get_degrees_of_freedom());
    // Null when the robot is not a single arm, which matters only if a linear section is
    // requested.
    const auto arm = std::dynamic_pointer_cast<RobotArm>(robot);
    if (motion.linear_retraction) {
        if (!arm) {
            return std::unexpected(detail::single_arm_sections);
        }
        auto section =
            motion::plan_linear_section<true>(arm, environment, *motion.linear_retraction, start_waypoint.position,
                                              delta_time, motion.cartesian_tcp_speed_cutoff);
        if (!section) {
            return std::unexpected(section.error());
        }
        // The middle must set off from the state in which the retraction finishes, including its
        // velocity and acceleration.
        plan_motion_take_state(start_waypoint, section->back());
        result.append(*section);
    }
    // Kept aside because it is planned before the middle but appended after it.
    std::optional<Trajectory> approach;
    if (motion.linear_approach) {
        if (!arm) {
            return std::unexpected(detail::single_arm_sections);
        }
        auto section =
            motion::plan_linear_section<false>(arm, environment, *motion.linear_approach, goal_waypoint.position,
                                               delta_time, motion.cartesian_tcp_speed_cutoff);
        if (!section) {
            return std::unexpected(section.error());
        }
        // The approach runs toward the goal, so its first state is where the middle has to arrive.
        // It is read before the section is moved away.
        plan_motion_take_state(goal_waypoint, section->front());
        approach = std::move(*section);
    }

    auto middle = plan_collision_free(start_waypoint, goal_waypoint, robot, motion);
    if (!middle) {
        last_calculation_duration = detail::elapsed_ms(t0);
        return std::unexpected(middle.error());
    }
    // Without a retraction, a 7-joint result has no times, duration 0.0 and 7 degrees of freedom,
    // so a 7-joint middle is moved in. After a retraction lasting 0.5 s the test fails and the
    // middle is appended behind it.
    if (result.times.empty() && result.duration == 0.0 && result.degrees_of_freedom == middle->degrees_of_freedom) {
        // Nothing before it: appended to the empty result, the middle would only be copied.
        result = std::move(*middle);
    } else {
        result.append(*middle);
    }
    if (approach) {
        result.append(*approach);
    }
    // Ends where asked, within the limits: the next motion starts from here.
    detail::close_plan(result, *robot, &goal_waypoint_resolved.position, stand_in, *environment->collision, handle);
    // Taken after close_plan, so the reported time includes that last step.
    last_calculation_duration = detail::elapsed_ms(t0);
    return result;
}

}  // namespace orvalt
