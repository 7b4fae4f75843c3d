#include <orvalt/planner/planner.hpp>

#include <chrono>

#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/point_resolution.hpp>
#include <orvalt/planner/selection.hpp>
#include <orvalt/robots/robot.hpp>

#include "plan_context.hpp"
#include "plan_timing.hpp"

namespace orvalt {

namespace {

//! Blending of every segment of a path command, in metres.
constexpr double segment_blending = 0.01;
//! Largest joint deviation of the thinned collision-free part, per joint.
constexpr double thinning_deviation = 0.02;


//! The joint position of the section's far end, solved near the end it leaves or reaches.
std::optional<std::vector<double>> section_end(const std::shared_ptr<RobotArm>& arm, const LinearSection& section,
                                               const std::vector<double>& near_end) {
    const Frame target = arm->calculate_tcp(near_end) * section.offset;
    return arm->inverse_kinematics(target, near_end);
}

}  // namespace

std::expected<PathCommand, PlanningError> Planner::plan_path(const Motion& motion, const std::optional<Point>& start,
                                                             const std::optional<Point>& goal) {
    const auto t0 = std::chrono::steady_clock::now();
    auto ends = detail::resolve_ends(*this, motion, start, goal);
    if (!ends) {
        return std::unexpected(ends.error());
    }
    const auto& [robot, handle, start_waypoint, goal_waypoint] = *ends;

    // The collision-free part runs between the far ends of the linear sections.
    Waypoint free_start = start_waypoint;
    Waypoint free_goal = goal_waypoint;
    const auto arm = std::dynamic_pointer_cast<RobotArm>(robot);
    if (motion.linear_retraction) {
        if (!arm) {
            return std::unexpected(detail::single_arm_sections());
        }
        const auto end = section_end(arm, *motion.linear_retraction, start_waypoint.position);
        if (!end) {
            return std::unexpected(PlanningError {PlanningError::InverseKinematics.code,
                                                  "Could not find an inverse kinematics for the linear start "
                                                  "retraction."});
        }
        free_start = Waypoint(*end);
    }
    if (motion.linear_approach) {
        if (!arm) {
            return std::unexpected(detail::single_arm_sections());
        }
        const auto end = section_end(arm, *motion.linear_approach, goal_waypoint.position);
        if (!end) {
            return std::unexpected(PlanningError {PlanningError::InverseKinematics.code,
                                                  "Could not find an inverse kinematics for the linear goal "
                                                  "approach."});
        }
        free_goal = Waypoint(*end);
    }

    auto middle = plan_collision_free(free_start, free_goal, robot, motion);
    if (!middle) {
        last_calculation_duration = detail::elapsed_ms(t0);
        return std::unexpected(middle.error());
    }
    PathCommand command = PathCommand::from_trajectory(
        *middle, std::vector<double>(middle->degrees_of_freedom, thinning_deviation));
    if (motion.linear_retraction) {
        command.start = start_waypoint.position;
        command.segments.insert(command.segments.begin(),
                                SegmentCommand {free_start.position, segment_blending,
                                                motion.linear_retraction->speed, true});
    }
    if (motion.linear_approach) {
        command.segments.push_back(
            SegmentCommand {goal_waypoint.position, segment_blending, motion.linear_approach->speed, true});
    }

    if (const auto handle_arm = std::dynamic_pointer_cast<RobotArm>(handle)) {
        handle_arm->position = goal_waypoint.position;
    }
    environment->collision->update_joint_position(handle, goal_waypoint.position);
    last_calculation_duration = detail::elapsed_ms(t0);
    return command;
}

}  // namespace orvalt
