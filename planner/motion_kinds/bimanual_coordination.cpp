/*
 * Turns a trajectory of the whole two-arm robot into one where the follower's tool keeps the pose
 * it has relative to the leader's at the first sample. coordinate cuts out the leader's joint
 * values, derives the tool offset and has transfer_trajectory solve the follower's joints sample
 * by sample. A failed transfer is tried again on a slower trajectory; a successful one is joined
 * left arm first and checked for collision. The two work through the arm objects too: the
 * follower's position must be set before the transfer, which starts its inverse kinematics from
 * there.
 */
#include "bimanual_coordination.hpp"

#include <cmath>
#include <string>
#include <utility>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/frame.hpp>
#include <orvalt/core/log.hpp>
#include <orvalt/environment/environment.hpp>

#include "../joint_value_checks.hpp"
#include "../trajectory_checks.hpp"

namespace orvalt {

namespace {

// The tries and the step belong together: ten tries at a step of 0.1 run at speeds 1.0, 0.9 and so
// on down to 0.1. An eleventh would scale by about zero.
constexpr int coordination_tries = 10;
constexpr double coordination_slow_down = 0.1;

//! Velocities and accelerations of positions-only samples, by differences of the positions: central
//! inside, one-sided at both ends.
void differentiate_positions(Trajectory& trajectory) {
    const std::size_t n = trajectory.positions.size();
    const std::size_t dofs = trajectory.degrees_of_freedom;
    trajectory.velocities.assign(n, std::vector<double>(dofs, 0.0));
    trajectory.accelerations.assign(n, std::vector<double>(dofs, 0.0));
    // A lone sample has no neighbour to difference with, so its velocity and acceleration stay
    // zero.
    if (n < 2) {
        return;
    }
    const auto& q = trajectory.positions;
    const auto& t = trajectory.times;
    for (std::size_t i = 0; i < n; ++i) {
        // The neighbour indices are clamped at the ends. Positions 0, 0.1, 0.4 at times 0, 0.1,
        // 0.2 give the velocities 1, 2 and 3: the ends divide by one interval, the middle by two.
        const std::size_t a = i == 0 ? 0 : i - 1;
        const std::size_t b = i + 1 == n ? n - 1 : i + 1;
        const double span = t[b] - t[a];
        // Neighbours with equal times give a span of zero; the loop condition then leaves the
        // zeros in place instead of dividing by it.
        for (std::size_t d = 0; d < dofs && span > 0.0; ++d) {
            trajectory.velocities[i][d] = (q[b][d] - q[a][d]) / span;
        }
    }
    // The second difference needs a neighbour on both sides, so the first and last accelerations
    // stay zero. h is the mean of the two intervals, which suits evenly spaced samples.
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const double h = (t[i + 1] - t[i - 1]) / 2.0;
        for (std::size_t d = 0; d < dofs && h > 0.0; ++d) {
            trajectory.accelerations[i][d] = (q[i + 1][d] - 2.0 * q[i][d] + q[i - 1][d]) / (h * h);
        }
    }
}

}  // namespace

// Needs one time per position, since the differences at the end read both by the same index. The
// first sample that fails ends the transfer with an error, so a partial trajectory is not
// returned.
std::expected<Trajectory, PlanningError> Planner::transfer_trajectory(const Trajectory& trajectory,
                                                                      const std::shared_ptr<RobotArm>& robot_from,
                                                                      const std::shared_ptr<RobotArm>& robot_to,
                                                                      const Frame& offset) {
    const detail::EnvironmentCall call(*environment);
    if (!robot_from || !robot_to) {
        throw OrvaltError("planner", "A trajectory transfer needs both arms, but one of them is missing.");
    }
    // Without a sample there is no pose to carry over, and an empty result would pass for a motion.
    if (trajectory.positions.empty()) {
        throw OrvaltError("planner", "The trajectory '" + trajectory.motion + "' to transfer from robot '" +
                                         robot_from->name + "' to robot '" + robot_to->name +
                                         "' has no samples (0 positions), so there is nothing to transfer.");
    }
    const std::size_t dofs = robot_to->get_degrees_of_freedom();
    Trajectory result(dofs);
    result.motion = trajectory.motion;
    result.duration = trajectory.duration;
    result.times = trajectory.times;
    const auto max_velocity = robot_to->get_max_velocity();
    // The first solution is sought from the arm's current position, so the caller has to place
    // robot_to at its start beforehand. Later samples start from the solution before them.
    std::vector<double> reference = robot_to->position;
    for (std::size_t i = 0; i < trajectory.positions.size(); ++i) {
        // The offset is multiplied on the right, so it is expressed in the tool frame of
        // robot_from and turns with that tool.
        const Frame target = robot_from->calculate_tcp(trajectory.positions[i]) * offset;
        auto solution = robot_to->inverse_kinematics(target, reference);
        if (!solution) {
            return std::unexpected(PlanningError::InverseKinematics);
        }
        // The first sample has no step to check. The step is measured against the planner's
        // delta_time, not the trajectory's times: at a limit of 2 and a delta_time of 0.01 a joint
        // may move 0.02, so a step of 0.03 gives a ratio of 1.5.
        if (i > 0) {
            for (std::size_t j = 0; j < dofs; ++j) {
                // A trajectory that runs a joint at its limit reaches it here up to rounding.
                if (!detail::within_velocity_limits(std::abs((*solution)[j] - reference[j]) /
                                                    (max_velocity[j] * delta_time))) {
                    return std::unexpected(PlanningError::JointLimitsExceeded);
                }
            }
        }
        reference = *solution;
        result.positions.push_back(std::move(*solution));
    }
    // The follower's velocities and accelerations follow from its positions.
    differentiate_positions(result);
    return result;
}

namespace detail {

//! The trajectory of both arms moving together, from the trajectory of the whole robot; slowed down
//! while the follower cannot keep up. The error when none is found or the one found collides.
std::expected<Trajectory, PlanningError> coordinate(Planner& planner, const BimanualMotion& motion,
                                                    const std::shared_ptr<robots::DualArm>& robot, Trajectory result) {
    const std::shared_ptr<Robot> whole = robot;
    const std::size_t nl = robot->left->get_degrees_of_freedom();
    const std::size_t nr = robot->right->get_degrees_of_freedom();
    // The leader keeps its joint values; the follower's tool keeps its start pose relative to the
    // leader's. A leader given as another object is matched to the arm of the same name.
    const bool left_leads = !motion.leader_arm || motion.leader_arm == robot->left ||
                            (motion.leader_arm != robot->right && motion.leader_arm->name != robot->right->name);
    const auto& leader = left_leads ? robot->left : robot->right;
    const auto& follower = left_leads ? robot->right : robot->left;
    // Offsets follow the left-first layout whichever arm leads. With 6 left and 7 right joints and
    // the right arm leading, the leader's values start at 6 and the follower's at 0.
    const std::size_t leader_offset = left_leads ? 0 : nl;
    const std::size_t leader_dofs = left_leads ? nl : nr;
    const std::size_t follower_offset = left_leads ? nl : 0;
    const std::size_t follower_dofs = left_leads ? nr : nl;

    // Each retry scales this unscaled copy, so the speeds do not compound: the third try runs at
    // 0.8, not at 0.9 times 0.8.
    const Trajectory base = result;
    double speed = 1.0;
    for (int tries_left = coordination_tries; tries_left > 0;) {
        Trajectory leading(leader_dofs);
        leading.times = result.times;
        leading.duration = result.duration;
        for (std::size_t i = 0; i < result.positions.size(); ++i) {
            leading.positions.push_back(arm_slice_of(result.positions[i], leader_offset, leader_dofs));
            leading.velocities.push_back(arm_slice_of(result.velocities[i], leader_offset, leader_dofs));
            leading.accelerations.push_back(arm_slice_of(result.accelerations[i], leader_offset, leader_dofs));
        }
        // Reads the first sample before the transfer can refuse an empty trajectory, so result
        // must hold at least one.
        const auto leader_start = leading.positions.front();
        const auto follower_start = arm_slice_of(result.positions.front(), follower_offset, follower_dofs);
        leader->position = leader_start;
        follower->position = follower_start;
        // The inverse cancels the leader's own pose: multiplied by the leader's first tool pose in
        // the transfer, this offset gives back the follower's start pose.
        const Frame offset = leader->calculate_tcp(leader_start).inverse() * follower->calculate_tcp(follower_start);
        auto transferred = planner.transfer_trajectory(leading, leader, follower, offset);
        if (transferred) {
            Trajectory coordinated = left_leads ? leading : *transferred;
            coordinated.extend(left_leads ? *transferred : leading);
            coordinated.motion.clear();
            // A collision ends the search at once; only a failed transfer leads to a slower try.
            if (detail::collides_along(*planner.environment->collision, whole, coordinated)) {
                const std::string message = "Coordinated bimanual trajectory is in collision.";
                log::debug("planner", message);
                return std::unexpected(bimanual_error(PlanningError::Collision, message));
            }
            return coordinated;
        }
        // Both transfer errors count alike, a sample without an inverse kinematics solution as
        // well as a step that is too fast.
        --tries_left;
        speed -= coordination_slow_down;
        if (tries_left > 0) {
            result = base.scale(speed, true);
        }
    }
    const std::string message = "A feasible coordinated bimanual trajectory was not found.";
    log::debug("planner", message);
    return std::unexpected(bimanual_error(PlanningError::PathNotFound, message));
}

}  // namespace detail

}  // namespace orvalt
