#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include <orvalt/core/frame.hpp>
#include <orvalt/core/planning_error.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/motions/points.hpp>
#include <orvalt/motions/trajectory.hpp>

namespace orvalt {

class Environment;
class RobotArm;

namespace motion {

//! A short straight motion of the tool centre point that leaves the near-end joint position
//! (`Retraction` true) or arrives at it (`Retraction` false). The far end is the near-end TCP
//! times `section.offset`; its joint position is the solution nearest the near end, preferring one
//! free of collisions. The near end is then re-solved against the far end, so that both ends lie in
//! one solution branch, and the section is planned in Cartesian space, or in joint space when
//! `section.approximation` is `Always`. Samples come every `delta_time` seconds. Neither method
//! joins two branches: the joint-space one runs to the far end that following the line from the
//! near end reaches, as the Cartesian one follows it, and is refused as the Cartesian one is
//! where that following fails. With a speed limit (the motion's Cartesian TCP speed cutoff, metres
//! per second) a section at rest runs evenly slower until the TCP keeps it at every sample, as
//! `sample_trajectory` slows a profile; a smooth section that passes it gives
//! `PlanningError::NotSupported`.
//!
//! Returns `PlanningError::InverseKinematics` when the far end cannot be solved. An approach that
//! cannot be followed out of the goal's joint position within the limits is walked
//! from its far end instead: it returns that walk's error, or `PlanningError::InverseKinematics`
//! with "The linear approach cannot end at the given goal joint position." when the walk meets the
//! goal's pose in another configuration. Throws
//! `OrvaltError` (topic "planner") for a missing arm or environment, a near-end position that is
//! not finite or does not match the arm, and a control period that is not positive and finite.
template <bool Retraction>
std::expected<Trajectory, PlanningError> plan_linear_section(const std::shared_ptr<RobotArm>& arm,
                                                             const std::shared_ptr<Environment>& environment,
                                                             const LinearSection& section,
                                                             const std::vector<double>& near_joint_position,
                                                             double delta_time,
                                                             std::optional<double> speed_limit = std::nullopt);

//! The section as a phase-synchronised jerk-limited motion in joint space between the two ends:
//! a straight line in joint space, so the TCP path is only approximately straight, but it passes
//! singularities. The joint limits are scaled by `section.speed`. With `section.smooth_transition`
//! the far end is passed with the fastest speed along the section's last joint direction whose
//! braking stays free of collisions, which does not lengthen the section and whose tool, sampled
//! every `delta_time`, runs no further behind the section's start or past its end than at rest,
//! nor further off its line than at rest by a tenth of the section's length. Returns
//! `PlanningError::InverseKinematics` when the tool at rest would leave the line by more than the
//! section's length.
template <bool Retraction>
std::expected<Trajectory, PlanningError> plan_linear_section_approximation(
    const std::shared_ptr<RobotArm>& arm, const std::shared_ptr<Environment>& environment, const LinearSection& section,
    const std::vector<double>& near_joint_position, const Frame& near_tcp,
    const std::vector<double>& far_joint_position, const Frame& far_tcp, double delta_time,
    std::optional<double> speed_limit = std::nullopt);

//! Whether braking every joint on its own from the state to rest at the arm's full limits stays
//! free of collisions. A state the trajectory generator cannot brake from counts as a collision.
//! Throws `OrvaltError` (topic "planner") for a missing arm or environment or a state whose
//! vectors do not match the arm.
bool is_stop_trajectory_collision_free(const std::shared_ptr<RobotArm>& arm,
                                       const std::shared_ptr<Environment>& environment, const Waypoint& state,
                                       double delta_time);

extern template std::expected<Trajectory, PlanningError> plan_linear_section<true>(const std::shared_ptr<RobotArm>&,
                                                                                   const std::shared_ptr<Environment>&,
                                                                                   const LinearSection&,
                                                                                   const std::vector<double>&, double,
                                                                                   std::optional<double>);
extern template std::expected<Trajectory, PlanningError> plan_linear_section<false>(const std::shared_ptr<RobotArm>&,
                                                                                    const std::shared_ptr<Environment>&,
                                                                                    const LinearSection&,
                                                                                    const std::vector<double>&, double,
                                                                                    std::optional<double>);
extern template std::expected<Trajectory, PlanningError> plan_linear_section_approximation<true>(
    const std::shared_ptr<RobotArm>&, const std::shared_ptr<Environment>&, const LinearSection&,
    const std::vector<double>&, const Frame&, const std::vector<double>&, const Frame&, double, std::optional<double>);
extern template std::expected<Trajectory, PlanningError> plan_linear_section_approximation<false>(
    const std::shared_ptr<RobotArm>&, const std::shared_ptr<Environment>&, const LinearSection&,
    const std::vector<double>&, const Frame&, const std::vector<double>&, const Frame&, double, std::optional<double>);

}  // namespace motion

}  // namespace orvalt
