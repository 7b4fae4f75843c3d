#pragma once

// Both arms of a bimanual motion moving together: the follower's trajectory transferred from the
// leader's.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <orvalt/core/planning_error.hpp>
#include <orvalt/motions/bimanual_motion.hpp>
#include <orvalt/motions/trajectory.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/dual_arm.hpp>

namespace orvalt::detail {

inline PlanningError bimanual_error(const PlanningError& kind, const std::string& message) {
    return {kind.code, message};
}

//! The values of one arm in a vector of both arms: the left arm's first.
inline std::vector<double> arm_slice_of(const std::vector<double>& values, std::size_t offset, std::size_t count) {
    if (values.size() < offset + count) {
        return std::vector<double>(count, 0.0);
    }
    return {values.begin() + static_cast<std::ptrdiff_t>(offset),
            values.begin() + static_cast<std::ptrdiff_t>(offset + count)};
}

//! The trajectory of both arms moving together, from the trajectory of the whole robot; slowed down
//! while the follower cannot keep up. The error when none is found or the one found collides.
std::expected<Trajectory, PlanningError> coordinate(Planner& planner, const BimanualMotion& motion,
                                                    const std::shared_ptr<robots::DualArm>& robot, Trajectory result);

}  // namespace orvalt::detail
