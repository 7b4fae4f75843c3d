#include "trajectory_checks.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/robot.hpp>

#include "../environment/sweep_schedule.hpp"

namespace orvalt::detail {

bool collides_along(Collision& collision, const std::shared_ptr<Robot>& robot, const Trajectory& trajectory,
                    const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories) {
    return collides_along_part(collision, robot, trajectory, dynamic_robot_trajectories, 0, 1, nullptr);
}

namespace {

//! Most samples on each side of its middle that one widened check covers.
constexpr std::size_t longest_sweep = 64;

}  // namespace

bool collides_along_part(Collision& collision, const std::shared_ptr<Robot>& robot, const Trajectory& trajectory,
                         const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories, std::size_t part,
                         std::size_t parts, const std::atomic<bool>* stop) {
    parts = std::max<std::size_t>(parts, 1);
    const auto& times = trajectory.times;
    const auto& positions = trajectory.positions;
    const std::size_t dofs = trajectory.degrees_of_freedom;
    const std::size_t count = std::min(times.size(), positions.size());
    const std::size_t begin = count * part / parts;
    const std::size_t end = std::min(count * (part + 1) / parts, count);
    std::vector<double> q(dofs);
    std::vector<double> other;
    // The pose at time t, a fraction s of the way from sample i to the next, the moving robots
    // posed alike.
    const auto collides_at = [&](std::size_t i, double s, double t) {
        const auto& a = positions[i];
        const auto& b = positions[std::min(i + 1, count - 1)];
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
    // Sample i and the line to the next sample, checked every verification time step; `posed`
    // when the robot, alone in moving, already stands at sample i.
    const auto collides_from = [&](std::size_t i, bool posed) {
        if (posed ? collision.check_state(robot) : collides_at(i, 0.0, times[i])) {
            return true;
        }
        if (i + 1 < count) {
            const double span = times[i + 1] - times[i];
            const auto steps = static_cast<std::size_t>(std::ceil(span / verification_time_step - 1e-9));
            for (std::size_t k = 1; k < steps; ++k) {
                const double s = static_cast<double>(k) / static_cast<double>(steps);
                if (collides_at(i, s, times[i] + s * span)) {
                    return true;
                }
            }
        }
        return false;
    };

    // Where the robot keeps clear of everything by more than its links can move over a window of
    // samples, one check widened by that much about the window's middle sample covers them all;
    // other robots that move take the plain checks. About its middle, the window's joints move about
    // half as far as about its first sample, so the same widening covers twice the samples.
    bool sweeps = dynamic_robot_trajectories.empty();
    Collision::LinkSpeeds speeds;
    std::vector<double> extent(dofs);
    SweepSchedule schedule(8, longest_sweep);
    for (std::size_t i = begin; i < end;) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
            return false;
        }
        const std::size_t half = sweeps ? schedule.next((end - i + 1) / 2) : 0;
        std::size_t posed = count;
        if (half > 0) {
            const std::size_t last = std::min(i + 2 * half, count - 1);
            const std::size_t middle = std::min(i + half, last);
            collision.update_joint_position(robot, positions[middle]);
            posed = middle;
            sweeps = collision.link_speeds(robot, speeds);
            if (sweeps) {
                // The samples bound each joint's range: a line between two samples stays between them.
                std::fill(extent.begin(), extent.end(), 0.0);
                for (std::size_t s = i; s <= last; ++s) {
                    extend_to(extent, positions[s].data(), positions[middle].data());
                }
                if (collision.clear_within(robot, extent, speeds)) {
                    schedule.covered(half);
                    // The window's last sample starts the next one, which checks the line after it.
                    i = last + 1 == count ? count : last;
                    continue;
                }
                schedule.missed(half);
            }
        }
        if (collides_from(i, posed == i)) {
            return true;
        }
        ++i;
    }
    return false;
}

double central_first_difference(double before, double at, double after, double h1, double h2) {
    return (h1 * h1 * (after - at) + h2 * h2 * (at - before)) / (h1 * h2 * (h1 + h2));
}

double central_second_difference(double before, double at, double after, double h1, double h2) {
    return 2.0 * (h1 * (after - at) - h2 * (at - before)) / (h1 * h2 * (h1 + h2));
}

double LimitUsage::speed_ratio() const { return std::max({velocity, std::sqrt(acceleration), std::cbrt(jerk)}); }

double LimitUsage::time_scale() const { return std::max(1.0, speed_ratio()); }

double LimitUsage::worst_ratio() const { return std::max({velocity, acceleration, jerk}); }

LimitUsage limit_usage(const Trajectory& trajectory, const Robot& robot) {
    const auto min = robot.get_min_position();
    const auto max = robot.get_max_position();
    const auto vmax = robot.get_max_velocity();
    const auto amax = robot.get_max_acceleration();
    const auto jmax = robot.get_max_jerk();
    const std::size_t dofs = std::min(trajectory.degrees_of_freedom, vmax.size());
    const auto& t = trajectory.times;
    const auto& q = trajectory.positions;
    const auto& v = trajectory.velocities;
    const auto& a = trajectory.accelerations;
    const std::size_t samples = std::min({t.size(), q.size(), v.size(), a.size()});

    LimitUsage usage;
    const auto raise = [](double& largest, double value, double limit) {
        largest = std::max(largest, std::abs(value) / limit);
    };
    // Indices of the previous and the current kept sample.
    std::size_t before = 0;
    std::size_t at = 0;
    bool has_before = false;
    for (std::size_t i = 0; i < samples; ++i) {
        if (i > 0 && !(t[i] > t[at])) {
            continue;
        }
        for (std::size_t j = 0; j < dofs; ++j) {
            usage.position_excess = std::max({usage.position_excess, min[j] - q[i][j], q[i][j] - max[j]});
            raise(usage.velocity, v[i][j], vmax[j]);
            raise(usage.acceleration, a[i][j], amax[j]);
        }
        if (i > 0) {
            const double h2 = t[i] - t[at];
            for (std::size_t j = 0; j < dofs; ++j) {
                raise(usage.velocity, (q[i][j] - q[at][j]) / h2, vmax[j]);
                raise(usage.jerk, (a[i][j] - a[at][j]) / h2, jmax[j]);
                if (has_before) {
                    const double h1 = t[at] - t[before];
                    raise(usage.acceleration, central_second_difference(q[before][j], q[at][j], q[i][j], h1, h2),
                          amax[j]);
                }
            }
            before = at;
            has_before = true;
        }
        at = i;
    }
    return usage;
}

std::optional<PlanningError> invalid_dynamic_limits(const Robot& robot) {
    const std::pair<const char*, std::vector<double>> limits[] = {
        {"velocity", robot.get_max_velocity()},
        {"acceleration", robot.get_max_acceleration()},
        {"jerk", robot.get_max_jerk()},
    };
    for (const auto& [name, values] : limits) {
        for (std::size_t j = 0; j < values.size(); ++j) {
            if (!(values[j] > 0.0 && std::isfinite(values[j]))) {
                std::ostringstream text;
                text << "The maximum " << name << " of joint " << j << " of robot '" << robot.name << "' is "
                     << values[j] << ", but every velocity, acceleration and jerk limit must be a positive, finite "
                     << "number.";
                return PlanningError {PlanningError::Internal.code, text.str()};
            }
        }
    }
    return std::nullopt;
}

void keep_within_position_limits(mirvek::InputParameter& input, const Robot& robot) {
    input.min_position = robot.get_min_position();
    input.max_position = robot.get_max_position();
    for (std::size_t d = 0; d < input.min_position->size(); ++d) {
        (*input.min_position)[d] -= position_limit_allowance((*input.min_position)[d]);
    }
    for (std::size_t d = 0; d < input.max_position->size(); ++d) {
        (*input.max_position)[d] += position_limit_allowance((*input.max_position)[d]);
    }
}

bool leaves_position_limits(const Robot& robot, const Trajectory& trajectory) {
    const auto min = robot.get_min_position();
    const auto max = robot.get_max_position();
    for (const auto& position : trajectory.positions) {
        for (std::size_t j = 0; j < position.size() && j < min.size(); ++j) {
            if (!(position[j] >= min[j] - position_limit_allowance(min[j]) &&
                  position[j] <= max[j] + position_limit_allowance(max[j]))) {
                return true;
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

}  // namespace orvalt::detail
