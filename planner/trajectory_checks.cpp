/*
 * Measures sampled trajectories against a robot: collisions, position limits, and how much of the
 * velocity, acceleration and jerk limits they use. Position limits share one rounding allowance
 * throughout: the generator's request is widened by it before planning, samples within it are
 * moved back onto the limit afterwards, and the final test tolerates it. Other functions refuse
 * input that could not be measured, such as limits that are not positive or moving robots whose
 * rows do not fit their joints.
 */
#include "trajectory_checks.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/robot.hpp>

#include "../environment/held_robots.hpp"
#include "joint_value_checks.hpp"

namespace orvalt::detail {

bool collides_along(Collision& collision, const std::shared_ptr<Robot>& robot, const Trajectory& trajectory,
                    const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories) {
    const TrajectoryQuery query {verification_time_step, SampleOrder::InOrder, false, std::nullopt};
    return collision.check(robot, trajectory, query, dynamic_robot_trajectories).collides;
}

// The mean of the slopes on both sides, each weighted by the other side's interval, so the shorter
// interval counts more. For t² sampled at 0, 1 and 3 the values are 0, 1 and 9, with h1 = 1 and h2
// = 2: (1 · 8 + 4 · 1) / 6 = 2, the exact slope at 1. Both intervals must be above zero.
double central_first_difference(double before, double at, double after, double h1, double h2) {
    return (h1 * h1 * (after - at) + h2 * h2 * (at - before)) / (h1 * h2 * (h1 + h2));
}

// The change between the two slopes over half the whole interval. With the same samples of t²: 2 ·
// (1 · 8 − 2 · 1) / 6 = 2.
double central_second_difference(double before, double at, double after, double h1, double h2) {
    return 2.0 * (h1 * (after - at) - h2 * (at - before)) / (h1 * h2 * (h1 + h2));
}

// The roots undo the powers with which time scaling acts. Ratios of 0.8, 1.44 and 3.375 give 0.8,
// 1.2 and 1.5, so the result is 1.5; running 1.5 times slower brings the jerk ratio to exactly 1
// and the others below it.
double LimitUsage::speed_ratio() const { return std::max({velocity, std::sqrt(acceleration), std::cbrt(jerk)}); }

// Only ever slows down: a motion with a speed ratio of 0.5 keeps a scale of 1.
double LimitUsage::time_scale() const { return std::max(1.0, speed_ratio()); }

// Takes the ratios without roots, so it tells how far a limit is exceeded, not how much to slow
// down: 3.375 in the example of speed_ratio, not 1.5.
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
    // Rows past the end of the shortest list are left out, so every index below is valid in all
    // four.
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
        // Only a sample strictly later than the last kept one counts, since the time difference is
        // a divisor below. With times 0, 0.1, 0.1 and 0.2 the third is skipped and the fourth is
        // compared with the second.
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
                // The average velocity between two samples shows a jump in the positions that the
                // reported velocities do not mention.
                raise(usage.velocity, (q[i][j] - q[at][j]) / h2, vmax[j]);
                raise(usage.jerk, (a[i][j] - a[at][j]) / h2, jmax[j]);
                // A second difference needs three kept samples and measures the acceleration at
                // the middle one, so it starts with the third.
                if (has_before) {
                    const double h1 = t[at] - t[before];
                    raise(usage.acceleration, central_second_difference(q[before][j], q[at][j], q[i][j], h1, h2),
                          amax[j]);
                }
            }
            // Must happen before the current index moves on to i, or both indices would name the
            // same sample and the next h1 would be zero.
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
    // Goes through one kind of limit after the other, so a bad velocity limit of the last joint is
    // reported before a bad jerk limit of the first.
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

// The allowance grows with the limit but not below that of 1: a limit of 2.9 is widened by 2.9e-9,
// one of 0.5 by 1e-9.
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
            // Written as a negated range test so that a NaN position, for which both comparisons
            // are false, counts as outside.
            if (!(position[j] >= min[j] - position_limit_allowance(min[j]) &&
                  position[j] <= max[j] + position_limit_allowance(max[j]))) {
                return true;
            }
        }
    }
    return false;
}

void settle_within_position_limits(Trajectory& trajectory, const Robot& robot, const std::vector<double>* goal) {
    if (trajectory.positions.empty()) {
        return;
    }
    const auto min = robot.get_min_position();
    const auto max = robot.get_max_position();
    auto& last = trajectory.positions.back();
    // The goal is handled before the limits. One that lies outside them is ignored, as it would
    // carry the last sample out with it.
    if (goal && goal->size() == last.size() && !first_joint_outside(*goal, min, max)) {
        bool rounding_only = true;
        for (std::size_t j = 0; j < last.size(); ++j) {
            // Every joint has to match, so the last sample is replaced as a whole or not at all.
            // For a goal of 2.0 a difference of 1e-9 is rounding, while one of 1e-6 keeps the
            // sample as planned.
            rounding_only = rounding_only && std::abs(last[j] - (*goal)[j]) <= position_limit_allowance((*goal)[j]);
        }
        if (rounding_only) {
            last = *goal;
        }
    }
    for (auto& position : trajectory.positions) {
        for (std::size_t j = 0; j < position.size() && j < min.size() && j < max.size(); ++j) {
            double& value = position[j];
            // With a maximum of 2.9, a value 1e-9 past it becomes 2.9, while one 1e-6 past it
            // stays and is still found by leaves_position_limits. Only positions change;
            // velocities and accelerations are not touched.
            if (value > max[j] && value <= max[j] + position_limit_allowance(max[j])) {
                value = max[j];
            } else if (value < min[j] && value >= min[j] - position_limit_allowance(min[j])) {
                value = min[j];
            }
        }
    }
}

void check_dynamic_robot_trajectories(const Environment& environment,
                                      const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories) {
    for (std::size_t k = 0; k < dynamic_robot_trajectories.size(); ++k) {
        const auto& entry = dynamic_robot_trajectories[k];
        const std::string which = "The dynamic robot trajectory " + std::to_string(k);
        // Has to come first, because everything after it reads the entry's robot.
        if (!entry.robot) {
            throw OrvaltError("planner", which + " has no robot.");
        }
        const std::string& name = entry.robot->name;
        if (!environment_holds(environment, *entry.robot)) {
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
        // The trajectory's own number of joints can be right while a single row is too short or
        // too long, so each row is measured too.
        for (std::size_t i = 0; i < trajectory.positions.size(); ++i) {
            if (trajectory.positions[i].size() != dofs) {
                throw OrvaltError("planner",
                                  "Row " + std::to_string(i) +
                                      " of the positions of the dynamic robot "
                                      "trajectory " +
                                      std::to_string(k) + " has " + std::to_string(trajectory.positions[i].size()) +
                                      " values, but its robot '" + name + "' has " + std::to_string(dofs) + " joints.");
            }
        }
    }
}

}  // namespace orvalt::detail
