#include "joint_value_checks.hpp"

#include <cmath>
#include <tuple>
#include <variant>

#include <orvalt/core/utils.hpp>
#include <orvalt/robots/robot.hpp>

namespace orvalt::detail {

namespace {

std::string joint_check_number(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    return join(std::vector<double> {value}, 4);
}

}  // namespace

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
