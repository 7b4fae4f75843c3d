#include <orvalt/planner/planner.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/point_resolution.hpp>
#include <orvalt/planner/selection.hpp>
#include <orvalt/robots/robot.hpp>

#include "motion_robots.hpp"
#include "point_to_point/plan_context.hpp"
#include "plan_timing.hpp"

namespace orvalt {

namespace {

//! Blending of every segment of a path command, in metres.
constexpr double segment_blending = 0.01;
//! Largest joint deviation of the thinned collision-free part, per joint.
constexpr double thinning_deviation = 0.02;
//! Spacing of the collision checks along a straight joint-space segment, in radians of the joint
//! that moves most.
constexpr double path_command_check_step = 0.002;

//! Whether the robot collides anywhere strictly between the joint positions a and b, on the
//! straight joint-space line that joins them.
bool path_command_segment_collides(Collision& collision, const std::shared_ptr<Robot>& robot,
                                   const std::vector<double>& a, const std::vector<double>& b, std::vector<double>& q) {
    double largest = 0.0;
    for (std::size_t d = 0; d < a.size(); ++d) {
        largest = std::max(largest, std::abs(b[d] - a[d]));
    }
    const auto steps = static_cast<std::size_t>(std::ceil(largest / path_command_check_step));
    for (std::size_t k = 1; k < steps; ++k) {
        const double s = static_cast<double>(k) / static_cast<double>(steps);
        for (std::size_t d = 0; d < a.size(); ++d) {
            q[d] = a[d] + s * (b[d] - a[d]);
        }
        collision.update_joint_position(robot, q);
        if (collision.check_state(robot, StateQuery {})) {
            return true;
        }
    }
    return false;
}

//! The indices of the samples that the thinning kept, in order: they are copies of samples.
std::vector<std::size_t> path_command_kept_indices(const Trajectory& trajectory,
                                                   const std::vector<std::vector<double>>& kept) {
    std::vector<std::size_t> indices;
    std::size_t next = 0;
    for (const auto& position : kept) {
        while (next < trajectory.positions.size() && trajectory.positions[next] != position) {
            ++next;
        }
        if (next == trajectory.positions.size()) {
            throw OrvaltError("planner", "A kept point of the path command is no sample of its trajectory.");
        }
        indices.push_back(next);
    }
    return indices;
}

//! Keeps the samples the thinning chose, and where the straight segment between two of them
//! collides, the sample halfway between as well, until every segment is free or joins two
//! neighbouring samples (which the trajectory's own check covers).
void path_command_keep_free(Collision& collision, const std::shared_ptr<Robot>& robot, const Trajectory& trajectory,
                            std::size_t from, std::size_t to, std::vector<std::size_t>& kept, std::vector<double>& q) {
    if (to > from + 1 &&
        path_command_segment_collides(collision, robot, trajectory.positions[from], trajectory.positions[to], q)) {
        const std::size_t middle = from + (to - from) / 2;
        path_command_keep_free(collision, robot, trajectory, from, middle, kept, q);
        path_command_keep_free(collision, robot, trajectory, middle, to, kept, q);
        return;
    }
    kept.push_back(to);
}

//! The thinned trajectory as a path command whose straight joint segments are free of collisions.
PathCommand free_path_command(Collision& collision, const std::shared_ptr<Robot>& robot, const Trajectory& trajectory,
                              bool ignore_collisions) {
    const auto thinned = trajectory.filter_path(std::vector<double>(trajectory.degrees_of_freedom, thinning_deviation));
    if (thinned.empty()) {
        throw OrvaltError("trajectory", "The trajectory has no samples, so a path command has no start.");
    }
    std::vector<std::size_t> kept = path_command_kept_indices(trajectory, thinned);
    if (!ignore_collisions) {
        std::vector<std::size_t> refined {kept.front()};
        std::vector<double> q(trajectory.degrees_of_freedom);
        for (std::size_t k = 1; k < kept.size(); ++k) {
            path_command_keep_free(collision, robot, trajectory, kept[k - 1], kept[k], refined, q);
        }
        kept = std::move(refined);
    }
    PathCommand command;
    command.start = trajectory.positions[kept.front()];
    for (std::size_t k = 1; k < kept.size(); ++k) {
        command.segments.push_back(SegmentCommand {trajectory.positions[kept[k]]});
    }
    return command;
}

//! The joint position of the section's far end, solved near the end it leaves or reaches.
std::optional<std::vector<double>> section_end(const std::shared_ptr<RobotArm>& arm, const LinearSection& section,
                                               const std::vector<double>& near_end) {
    const Frame target = arm->calculate_tcp(near_end) * section.offset;
    return arm->inverse_kinematics(target, near_end);
}

}  // namespace

std::expected<PathCommand, PlanningError> Planner::plan_path(const Motion& motion, const std::optional<Point>& start,
                                                             const std::optional<Point>& goal) {
    const detail::EnvironmentCall call(*environment);
    if (const auto current = detail::with_current_arm_names(*environment, motion)) {
        return plan_path(*current, start, goal);
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto ends = detail::resolve_ends(*this, motion, start, goal);
    if (!ends) {
        return std::unexpected(ends.error());
    }
    auto& [robot, handle, start_waypoint, goal_waypoint, stand_in] = *ends;

    // The collision-free part runs between the far ends of the linear sections.
    Waypoint free_start = start_waypoint;
    Waypoint free_goal = goal_waypoint;
    const auto arm = std::dynamic_pointer_cast<RobotArm>(robot);
    if (motion.linear_retraction) {
        if (!arm) {
            return std::unexpected(detail::single_arm_sections);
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
            return std::unexpected(detail::single_arm_sections);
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
    // The thinning cuts corners: a segment that would cut through an obstacle keeps more samples.
    PathCommand command = free_path_command(*environment->collision, robot, *middle, motion.ignore_collisions);
    if (motion.linear_retraction) {
        command.start = start_waypoint.position;
        command.segments.insert(command.segments.begin(), SegmentCommand {free_start.position, segment_blending,
                                                                          motion.linear_retraction->speed, true});
    }
    if (motion.linear_approach) {
        command.segments.push_back(
            SegmentCommand {goal_waypoint.position, segment_blending, motion.linear_approach->speed, true});
    }

    detail::close_plan(stand_in, *environment->collision, handle, goal_waypoint.position);
    last_calculation_duration = detail::elapsed_ms(t0);
    return command;
}

}  // namespace orvalt
