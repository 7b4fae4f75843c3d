#pragma once

// The tilt of an arm's tool away from a target direction, shared by the trajectory loss and the
// selection cost.

#include <algorithm>
#include <array>
#include <cmath>

#include <Eigen/Core>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/utils.hpp>
#include <orvalt/robots/robot.hpp>

namespace orvalt::motion::detail {

//! The target as a unit vector; a zero or non-finite target would make every tilt NaN.
inline Eigen::Vector3d target_direction(const std::array<double, 3>& target) {
    const Eigen::Vector3d direction(target[0], target[1], target[2]);
    const double norm = direction.norm();
    if (!std::isfinite(norm) || norm == 0.0) {
        throw OrvaltError("planner", "The orientation target (" + join(target, 4) + ") is not a direction.");
    }
    return direction / norm;
}

//! The angle between the tool's z axis at joint position q and a unit direction; poses the arm at q.
inline double tool_tilt(RobotArm& arm, const double* q, const Eigen::Vector3d& direction) {
    arm.forward_position(q);
    const Eigen::Vector3d z = arm.tcp_position().linear().col(2);
    // Rounding can push the cosine of a tool pointing straight along or against the target just
    // past ±1, where the arc cosine has no value; such a pose tilts by 0 or by π.
    return std::acos(std::clamp(z.dot(direction) / z.norm(), -1.0, 1.0));
}

}  // namespace orvalt::motion::detail
