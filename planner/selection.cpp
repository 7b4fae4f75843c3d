/*
 * Builds the callbacks that choose among joint positions: a cost comparing a candidate with a
 * reference, and one validity test for each end of the motion. For a point-to-point motion the
 * cost is a weighted squared joint distance plus an optional tool tilt term, and the tests query
 * the environment for collisions. For a linear motion the cost is the plain squared distance and
 * both ends are accepted. The point-to-point callbacks hold references to the motion and the
 * environment, so both must outlive them.
 */
#include <orvalt/planner/selection.hpp>

#include <algorithm>
#include <cmath>
#include <string>

#include <Eigen/Geometry>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/utils.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/robots/robot.hpp>

#include "tool_tilt.hpp"

namespace orvalt::motion {

namespace {

// Sums squared differences without a square root: {0, 1} against {0.5, -1} gives 0.25 + 4 = 4.25.
// Two empty vectors give 0.
double squared_distance(const std::vector<double>& candidate, const std::vector<double>& reference) {
    // The loop indexes both vectors by the candidate's size, so a shorter reference would be read
    // past its end.
    if (candidate.size() != reference.size()) {
        throw OrvaltError("planner", "The selection cost's candidate (" + join(candidate, 4) + ") has " +
                                         std::to_string(candidate.size()) + " entries, but the reference (" +
                                         join(reference, 4) + ") has " + std::to_string(reference.size()) + ".");
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < candidate.size(); ++i) {
        const double diff = candidate[i] - reference[i];
        sum += diff * diff;
    }
    return sum;
}

//! The angle between the arm's tool z axis at the midpoint of both positions and the target.
double midpoint_tilt(const std::shared_ptr<RobotArm>& arm, const std::vector<double>& candidate,
                     const std::vector<double>& reference, const std::array<double, 3>& target) {
    if (!arm) {
        throw OrvaltError("planner", "The selection cost's orientation term needs an arm, but none was given.");
    }
    const Eigen::Vector3d direction = detail::target_direction(target);
    const std::size_t dofs = arm->get_degrees_of_freedom();
    // Only the candidate is measured against the arm here; `reference` is indexed up to `dofs` on
    // the strength of the size check `squared_distance` made earlier in `selection_cost`.
    if (candidate.size() != dofs) {
        throw OrvaltError("planner", "The selection cost's candidate (" + join(candidate, 4) + ") has " +
                                         std::to_string(candidate.size()) + " entries, but arm '" + arm->name +
                                         "' has " + std::to_string(dofs) + " degrees of freedom.");
    }
    std::vector<double> midpoint(dofs);
    for (std::size_t i = 0; i < dofs; ++i) {
        midpoint[i] = (candidate[i] + reference[i]) / 2.0;
    }
    // The tilt call gets a bare pointer without a length, which is why `midpoint` is sized from
    // the arm's degrees of freedom.
    return detail::tool_tilt(*arm, midpoint.data(), direction);
}

// `section` is captured by reference and must therefore be a member of `motion`, not a temporary.
// Its presence is read on each call, not when the callback is built.
PointImpl::ValidityFunction collision_validity(const Motion& motion, Environment& environment,
                                               const std::optional<LinearSection>& section) {
    return [&motion, &environment, &section](const std::shared_ptr<Robot>& robot, const std::vector<double>& q,
                                             CollisionDetail& detail) {
        // A linear section leaves or reaches this end: it is accepted in collision, as the
        // section's samples are (only the section's far end, where the point-to-point part meets
        // it, is checked). An end that ignores collisions is never tested.
        if (section || motion.ignore_collisions) {
            return true;
        }
        return !environment.check_collision(robot, q, detail);
    };
}

bool accept_any(const std::shared_ptr<Robot>&, const std::vector<double>&, CollisionDetail&) { return true; }

}  // namespace

PointImpl::DistanceFunction selection_cost(const Motion& motion) {
    return [&motion](const std::shared_ptr<RobotArm>& arm, const std::vector<double>& candidate,
                     const std::vector<double>& reference) {
        // Runs even when the weight is 0, so mismatched sizes throw before the tilt term indexes
        // the reference. With a weight of 2 and a squared distance of 4.25 this part is 8.5.
        double cost = motion.path_length_loss_weight * squared_distance(candidate, reference);
        // With a weight of 0 or less the arm is never touched, so a null arm is accepted in that
        // case.
        if (motion.orientation_loss_weight > 0.0) {
            cost +=
                motion.orientation_loss_weight * midpoint_tilt(arm, candidate, reference, motion.orientation_target);
        }
        return cost;
    };
}

PointImpl::ValidityFunction start_validity(const Motion& motion, Environment& environment) {
    return collision_validity(motion, environment, motion.linear_retraction);
}

PointImpl::ValidityFunction goal_validity(const Motion& motion, Environment& environment) {
    return collision_validity(motion, environment, motion.linear_approach);
}

SelectionCallbacks point_to_point_selection(const Motion& motion, Environment& environment) {
    return {selection_cost(motion), start_validity(motion, environment), goal_validity(motion, environment)};
}

// Ignores the arm and the motion's weights, matching the signature of the callback that
// `selection_cost` returns.
double joint_distance_cost(const std::shared_ptr<RobotArm>&, const std::vector<double>& candidate,
                           const std::vector<double>& reference) {
    return squared_distance(candidate, reference);
}

// None of these callbacks captures anything, so unlike the point-to-point set they have no
// lifetime tied to a motion or environment.
SelectionCallbacks linear_selection() { return {joint_distance_cost, accept_any, accept_any}; }

}  // namespace orvalt::motion
