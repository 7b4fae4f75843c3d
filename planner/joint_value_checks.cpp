#include "joint_value_checks.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <variant>

#include <orvalt/core/utils.hpp>
#include <orvalt/robots/robot.hpp>

#include "trajectory_checks.hpp"

namespace orvalt::detail {

namespace {

std::string joint_check_number(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    return join(std::vector<double> {value}, 4);
}

//! The highest position and velocity that a joint at position p, velocity v and acceleration a
//! reaches at least, whatever it does next within its acceleration limit and jerk limit.
struct UpwardReach {
    double position;
    double velocity;
};

//! Full negative jerk down to the negative acceleration limit, which it then holds (an acceleration
//! already beyond it is held, never deepened), gives at every instant the lowest acceleration, and
//! so the lowest velocity and position, that any motion within the limits can have: the highest
//! position it passes before it turns, and the highest velocity it reaches, bound every other
//! motion's from below.
UpwardReach least_upward_reach(double p, double v, double a, double max_acceleration, double max_jerk) {
    const double held = std::min(a, -max_acceleration);
    const double ramp = (a - held) / max_jerk;
    const auto position_at = [&](double t) { return p + t * (v + t * (a / 2.0 - max_jerk * t / 6.0)); };
    double highest = p;
    // Within the ramp the velocity v + a t - j t² / 2 falls through zero at its larger root.
    if (const double discriminant = a * a + 2.0 * max_jerk * v; discriminant >= 0.0) {
        const double turn = (a + std::sqrt(discriminant)) / max_jerk;
        if (turn > 0.0 && turn < ramp) {
            highest = std::max(highest, position_at(turn));
        }
    }
    const double ramp_end = position_at(ramp);
    const double velocity_at_ramp_end = v + ramp * (a - max_jerk * ramp / 2.0);
    highest = std::max(highest, ramp_end);
    if (velocity_at_ramp_end > 0.0) {
        highest = std::max(highest, ramp_end + velocity_at_ramp_end * velocity_at_ramp_end / (-2.0 * held));
    }
    return {highest, a > 0.0 ? v + a * a / (2.0 * max_jerk) : v};
}

double value_or_zero(const std::vector<double>& values, std::size_t j) { return j < values.size() ? values[j] : 0.0; }

//! The first limit that a joint of the state passes at least, moving on from it, or, `backwards`,
//! coming to it (a goal is reached as its state reversed in time is left: the same position and
//! acceleration, the velocity negated); nothing when none. Position limits are widened by the
//! rounding allowance, as every timing's are.
std::optional<std::string> limit_passed(const Waypoint& state, const Robot& robot, bool backwards) {
    const auto min = robot.get_min_position();
    const auto max = robot.get_max_position();
    const auto max_velocity = robot.get_max_velocity();
    const auto max_acceleration = robot.get_max_acceleration();
    const auto max_jerk = robot.get_max_jerk();
    const std::size_t joints =
        std::min({state.position.size(), min.size(), max.size(), max_acceleration.size(), max_jerk.size()});
    for (std::size_t j = 0; j < joints; ++j) {
        const std::string joint = "joint " + std::to_string(j);
        const double p = state.position[j];
        const double v = backwards ? -value_or_zero(state.velocity, j) : value_or_zero(state.velocity, j);
        const double a = value_or_zero(state.acceleration, j);
        if (backwards && std::abs(a) > max_acceleration[j]) {
            return joint + " has an acceleration of " + joint_check_number(a) + ", beyond its limit of " +
                   joint_check_number(max_acceleration[j]);
        }
        const UpwardReach up = least_upward_reach(p, v, a, max_acceleration[j], max_jerk[j]);
        const UpwardReach down = least_upward_reach(-p, -v, -a, max_acceleration[j], max_jerk[j]);
        if (backwards && j < max_velocity.size() &&
            (up.velocity > max_velocity[j] || down.velocity > max_velocity[j])) {
            return joint + " would come from beyond its velocity limit of " + joint_check_number(max_velocity[j]);
        }
        const std::string passes = backwards ? " would come from beyond its " : " passes its ";
        if (up.position > max[j] + position_limit_allowance(max[j])) {
            return joint + passes + "upper position limit of " + joint_check_number(max[j]);
        }
        if (-down.position < min[j] - position_limit_allowance(min[j])) {
            return joint + passes + "lower position limit of " + joint_check_number(min[j]);
        }
    }
    return std::nullopt;
}

std::string state_text(const Waypoint& state) {
    return " state at joint position [" + join(state.position, 4) + "] with velocity [" + join(state.velocity, 4) +
           "] and acceleration [" + join(state.acceleration, 4) + "]";
}

}  // namespace

std::optional<PlanningError> start_cannot_be_left(const Waypoint& start, const Robot& robot) {
    const auto passed = limit_passed(start, robot, false);
    if (!passed) {
        return std::nullopt;
    }
    return PlanningError {PlanningError::GoalOutsideLimits.code,
                          "Start" + state_text(start) + " cannot be left within the robot's limits: " + *passed +
                              " before it can turn."};
}

std::optional<PlanningError> goal_cannot_be_reached(const Waypoint& goal, const Robot& robot) {
    const auto passed = limit_passed(goal, robot, true);
    if (!passed) {
        return std::nullopt;
    }
    return PlanningError {PlanningError::GoalOutsideLimits.code,
                          "Goal" + state_text(goal) + " cannot be reached within the robot's limits: " + *passed + "."};
}

std::optional<PlanningError> non_finite_joint(const std::vector<double>& values, const std::string& what) {
    for (std::size_t j = 0; j < values.size(); ++j) {
        if (!std::isfinite(values[j])) {
            return PlanningError {PlanningError::GoalOutsideLimits.code,
                                  what + " [" + join(values, 4) + "] has the value " + joint_check_number(values[j]) +
                                      " at joint " + std::to_string(j) + ", which is not a valid joint value."};
        }
    }
    return std::nullopt;
}

std::optional<PlanningError> non_finite_joint(const Point& point, const std::string& which) {
    if (const auto* values = std::get_if<std::vector<double>>(&point)) {
        return non_finite_joint(*values, which + " position");
    }
    if (const auto* waypoint = std::get_if<Waypoint>(&point)) {
        for (const auto& [values, part] :
             {std::pair {&waypoint->position, " position"}, std::pair {&waypoint->velocity, " velocity"},
              std::pair {&waypoint->acceleration, " acceleration"}}) {
            if (auto error = non_finite_joint(*values, which + part)) {
                return error;
            }
        }
        return std::nullopt;
    }
    if (const auto* entries = std::get_if<MultiRobotPoint>(&point)) {
        for (const auto& [name, entry] : *entries) {
            const Point entry_point = std::visit([](const auto& value) { return Point(value); }, entry);
            if (auto error = non_finite_joint(entry_point, which + " of '" + name + "'")) {
                return error;
            }
        }
    }
    return std::nullopt;
}

std::optional<PlanningError> state_beyond_limits(const Waypoint& state, const Robot& robot, const std::string& which) {
    // A limit met up to rounding is kept: a state taken from a trajectory may sit exactly on it.
    constexpr double rounding = 1e-9;
    const auto max_velocity = robot.get_max_velocity();
    const auto max_acceleration = robot.get_max_acceleration();
    for (const auto& [values, limits, part] : {std::tuple {&state.velocity, &max_velocity, "velocity"},
                                               std::tuple {&state.acceleration, &max_acceleration, "acceleration"}}) {
        for (std::size_t j = 0; j < values->size() && j < limits->size(); ++j) {
            const double limit = (*limits)[j];
            // A limit that is no positive number is refused on its own, naming the limit, by the
            // plan's check of the robot's limits: no state can be judged against it here.
            if (!(limit > 0.0)) {
                continue;
            }
            if (std::abs((*values)[j]) > limit + rounding * std::abs(limit)) {
                return PlanningError {PlanningError::GoalOutsideLimits.code,
                                      which + " " + part + " [" + join(*values, 4) + "] has the value " +
                                          joint_check_number((*values)[j]) + " at joint " + std::to_string(j) +
                                          ", which is beyond the robot's " + part + " limit of " +
                                          joint_check_number(limit) + "."};
            }
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> first_joint_outside(const std::vector<double>& position, const std::vector<double>& min,
                                               const std::vector<double>& max) {
    for (std::size_t j = 0; j < position.size() && j < min.size() && j < max.size(); ++j) {
        if (!(position[j] >= min[j] && position[j] <= max[j])) {
            return j;
        }
    }
    return std::nullopt;
}

std::optional<PlanningError> outside_position_limits(const std::vector<double>& position,
                                                     const std::vector<double>& min, const std::vector<double>& max,
                                                     const std::string& what) {
    const auto joint = first_joint_outside(position, min, max);
    if (!joint) {
        return std::nullopt;
    }
    return PlanningError {PlanningError::GoalOutsideLimits.code,
                          what + " [" + join(position, 4) + "] is outside of the robot's limits of [" + join(min, 4) +
                              "] and [" + join(max, 4) + "] at joint " + std::to_string(*joint) + "."};
}

}  // namespace orvalt::detail
