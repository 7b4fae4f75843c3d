#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include <orvalt/core/frame.hpp>
#include <orvalt/core/planning_error.hpp>
#include <orvalt/mirvek/input_parameter.hpp>
#include <orvalt/mirvek/trajectory.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/motions/trajectory.hpp>

namespace orvalt {

class Environment;
class RobotArm;

namespace motion {

//! A jerk-limited profile of the TCP's six Cartesian coordinates (x, y, z, a, b, c as
//! `Frame::to_euler` gives them) followed in joint space: sampled every `delta_time` seconds from 0
//! on with a last sample exactly at its end, each sample solved by the Jacobian tracking step near
//! the previous one (the first near `reference`), with `offset` applied on the left of every pose.
//! On an ortho-parallel arm with a spherical wrist, a wrist passing through its singularity keeps
//! joint 3 still and turns joint 5 instead. Interior velocities and accelerations are central
//! differences of the positions.
//!
//! Returns `PlanningError::InverseKinematics` when a sample cannot be solved. Throws `OrvaltError`
//! (topic "planner") for a missing arm, a profile that is not of six coordinates or whose duration
//! is not finite and non-negative, a control period that is not positive and finite, and a profile
//! that would need more than `Trajectory::max_samples` samples.
std::expected<Trajectory, PlanningError> trajectory_from_cartesian_mirvek(const std::shared_ptr<RobotArm>& arm,
                                                                          const mirvek::Trajectory& profile,
                                                                          double delta_time,
                                                                          const std::vector<double>& reference,
                                                                          const Frame& offset);

//! The section as a straight line of the TCP with its Euler angles changing linearly, timed in
//! Cartesian space with limits derived from the joint limits at both ends and scaled by
//! `section.speed`, then followed in joint space from the near end, so that it starts (retraction) or
//! ends (approach) exactly at the near-end joint position. A section whose joints would exceed their
//! velocity limits is re-timed slower; one that still exceeds them after three re-timings, or that
//! needed more than four times its limits, fails with `PlanningError::JointLimitsExceeded`. With
//! `section.smooth_transition` the far end is passed at the fastest speed along the line whose
//! braking stays free of collisions and which does not lengthen the section; when that speed would
//! take a joint over its velocity limit, the section comes to rest there instead. Arguments and
//! errors as for `plan_linear_section_approximation`.
template <bool Retraction>
std::expected<Trajectory, PlanningError> plan_linear_section_exact_cartesian(
    const std::shared_ptr<RobotArm>& arm, const std::shared_ptr<Environment>& environment, const LinearSection& section,
    const std::vector<double>& near_joint_position, const Frame& near_tcp,
    const std::vector<double>& far_joint_position, const Frame& far_tcp, double delta_time,
    std::optional<double> speed_limit = std::nullopt);

//! Lowers the six Cartesian velocity, acceleration and jerk limits of the input to what the arm's
//! joints allow at the joint position, times 0.36 and the scale: coordinate k's limit becomes at
//! most Σⱼ |J[k][j]| · 0.36 · scale · limitⱼ, J being the TCP Jacobian there. Limits never rise.
//! Poses the arm at the joint position. Throws `OrvaltError` (topic "planner") for a missing arm,
//! a joint position that does not match it or an input that is not of six coordinates.
void tighten_cartesian_limits(const std::vector<double>& joint_position, const std::shared_ptr<RobotArm>& arm,
                              mirvek::InputParameter& input, double scale);

extern template std::expected<Trajectory, PlanningError> plan_linear_section_exact_cartesian<true>(
    const std::shared_ptr<RobotArm>&, const std::shared_ptr<Environment>&, const LinearSection&,
    const std::vector<double>&, const Frame&, const std::vector<double>&, const Frame&, double, std::optional<double>);
extern template std::expected<Trajectory, PlanningError> plan_linear_section_exact_cartesian<false>(
    const std::shared_ptr<RobotArm>&, const std::shared_ptr<Environment>&, const LinearSection&,
    const std::vector<double>&, const Frame&, const std::vector<double>&, const Frame&, double, std::optional<double>);

}  // namespace motion

}  // namespace orvalt
