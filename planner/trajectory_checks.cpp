#include "trajectory_checks.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/planner/speed_limit.hpp>
#include <orvalt/robots/robot.hpp>

namespace orvalt::detail {

bool collides_along(Collision& collision, const std::shared_ptr<Robot>& robot, const Trajectory& trajectory,
                    const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories) {
    const auto& times = trajectory.times;
    const auto& positions = trajectory.positions;
    const std::size_t dofs = trajectory.degrees_of_freedom;
    std::vector<double> q(dofs);
    std::vector<double> other;
    // The pose at time t, a fraction s of the way from sample i to the next, the moving robots
    // posed alike.
    const auto collides_at = [&](std::size_t i, double s, double t) {
        const auto& a = positions[i];
        const auto& b = positions[std::min(i + 1, positions.size() - 1)];
        for (std::size_t d = 0; d < dofs; ++d) {
            q[d] = a[d] + s * (b[d] - a[d]);
        }
        for (const auto& moving : dynamic_robot_trajectories) {
            moving.trajectory.at_time(t + moving.time_offset, other);
            collision.update_joint_position(moving.robot, other);
        }
        collision.update_joint_position(robot, q);
        return collision.check_state(robot);
    };
    for (std::size_t i = 0; i < times.size() && i < positions.size(); ++i) {
        if (collides_at(i, 0.0, times[i])) {
            return true;
        }
        if (i + 1 < times.size()) {
            const double span = times[i + 1] - times[i];
            const auto steps = static_cast<std::size_t>(std::ceil(span / verification_time_step - 1e-9));
            for (std::size_t k = 1; k < steps; ++k) {
                const double s = static_cast<double>(k) / static_cast<double>(steps);
                if (collides_at(i, s, times[i] + s * span)) {
                    return true;
                }
            }
        }
    }
    return false;
}

namespace {

//! Whether the robot is one of the environment's robots or an arm of one.
bool dynamic_robot_in_environment(const Environment& environment, const Robot& robot) {
    for (const auto& [name, member] : environment.robots) {
        if (member.get() == &robot) {
            return true;
        }
        for (auto arm = member->get_next_arm(std::shared_ptr<RobotArm> {}); arm; arm = member->get_next_arm(arm)) {
            if (arm.get() == &robot) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

void check_dynamic_robot_trajectories(const Environment& environment,
                                      const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories) {
    for (std::size_t k = 0; k < dynamic_robot_trajectories.size(); ++k) {
        const auto& entry = dynamic_robot_trajectories[k];
        const std::string which = "The dynamic robot trajectory " + std::to_string(k);
        if (!entry.robot) {
            throw OrvaltError("planner", which + " has no robot.");
        }
        const std::string& name = entry.robot->name;
        if (!dynamic_robot_in_environment(environment, *entry.robot)) {
            throw OrvaltError("planner", which + " moves the robot '" + name +
                                             "', which is not in the planner's environment, so no collision with "
                                             "it could be found.");
        }
        const std::size_t dofs = entry.robot->get_degrees_of_freedom();
        const auto& trajectory = entry.trajectory;
        if (trajectory.degrees_of_freedom != dofs) {
            throw OrvaltError("planner", which + " has " + std::to_string(trajectory.degrees_of_freedom) +
                                             " degrees of freedom, but its robot '" + name + "' has " +
                                             std::to_string(dofs) + ".");
        }
        if (trajectory.positions.empty() || trajectory.positions.size() != trajectory.times.size()) {
            throw OrvaltError("planner", which + " has " + std::to_string(trajectory.positions.size()) +
                                             " position rows and " + std::to_string(trajectory.times.size()) +
                                             " time stamps; it needs one row per time stamp and at least one.");
        }
        for (std::size_t i = 0; i < trajectory.positions.size(); ++i) {
            if (trajectory.positions[i].size() != dofs) {
                throw OrvaltError("planner", "Row " + std::to_string(i) + " of the positions of the dynamic robot "
                                             "trajectory " + std::to_string(k) + " has " +
                                             std::to_string(trajectory.positions[i].size()) +
                                             " values, but its robot '" + name + "' has " + std::to_string(dofs) +
                                             " joints.");
            }
        }
    }
}

double velocity_ratio(const Trajectory& trajectory, const std::shared_ptr<RobotArm>& arm) {
    double ratio = 0.0;
    motion::calculate_numerical_max_velocity_usage(trajectory, ratio, arm);
    return ratio;
}

}  // namespace orvalt::detail
