#pragma once

#include <array>
#include <memory>
#include <vector>

#include <orvalt/core/frame.hpp>

namespace orvalt {

class RobotArm;

namespace motion {

//! One sample of a Cartesian motion turned into a joint-space sample. The pose is x, y, z, a, b, c
//! as for Frame::from_euler and is solved as offset · from_euler(pose) by the arm's inverse
//! kinematics, nearest the reference. The Cartesian velocity and acceleration (six values each,
//! in the Jacobian's row order: linear, then angular) map to joint values through the inverse of
//! the geometric Jacobian at the solution: the plain inverse for a six-joint arm, otherwise the
//! pseudo-inverse. No Jacobian-derivative term is added.
//!
//! Returns false, leaving the three outputs as they were, when the inverse kinematics finds no
//! solution, finds it only from a random restart, or the Jacobian is so singular that the joint
//! values are not finite. On true the arm stands posed at the returned position. Throws
//! OrvaltError for a missing arm, wrongly sized or non-finite input.
//! The XYZ Euler angles (a, b, c) of the rotation given by `angles` that lie nearest `reference`:
//! of the two triples of every rotation, each angle shifted by whole turns, the one whose angles
//! differ least from the reference's. A profile between the reference and the result turns the
//! short way round instead of through the ±π seam.
std::array<double, 3> nearest_euler_angles(const std::array<double, 3>& reference, const std::array<double, 3>& angles);

//! Turns the rates of a Cartesian pose (x, y, z, a, b, c as for Frame::from_euler, solved as
//! offset · from_euler(pose)) into the twist that the Jacobian maps: the linear velocity and the
//! angular velocity in the base frame, and their derivatives from the rates' derivatives.
void euler_rates_to_twist(const std::array<double, 6>& pose, const std::vector<double>& rates,
                          const std::vector<double>& rate_derivatives, const Frame& offset,
                          std::vector<double>& velocity, std::vector<double>& acceleration);

bool track_cartesian_path(const std::shared_ptr<RobotArm>& robot, const std::array<double, 6>& pose,
                          const std::vector<double>& velocity, const std::vector<double>& acceleration,
                          const std::vector<double>& reference, std::vector<double>& position,
                          std::vector<double>& joint_velocity, std::vector<double>& joint_acceleration,
                          const Frame& offset);

}  // namespace motion

}  // namespace orvalt
