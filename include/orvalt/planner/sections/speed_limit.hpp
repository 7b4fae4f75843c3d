#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <orvalt/core/planning_error.hpp>
#include <orvalt/mirvek/trajectory.hpp>
#include <orvalt/motions/trajectory.hpp>
#include <orvalt/robots/robot.hpp>

namespace orvalt::motion {

//! The jerk-limited profile sampled every delta_time seconds from 0 on, with a last sample exactly
//! at its end. The trajectory carries an empty id and the given motion name.
//!
//! With a speed limit (metres per second) the TCP of the robot, which must then be a single
//! arm, is held at or below it at every sample: when the profile would move the TCP faster, the
//! whole profile runs slower by the TCP's peak speed over the limit (velocities divided by that
//! factor, accelerations by its square, jerks by its cube), so that the trajectory keeps every
//! joint limit that the profile keeps; where the samples of the slower run still pass the limit,
//! it runs slower again, a little more each time, until none does. Only a profile that starts and
//! ends at rest can be slowed down; one that starts or ends moving gives
//! `PlanningError::NotSupported`. A sample whose TCP speed is not finite, which no slowing brings
//! under the limit, gives `PlanningError::JointLimitsExceeded` naming the sample.
//!
//! A robot that is not a single arm (or none) gives `PlanningError::NotSupported` when the
//! trajectory has more than one sample. Throws `OrvaltError` (topic "planner") for a speed limit or
//! delta_time that is not positive and finite, for a profile duration that is not finite and
//! non-negative, and when the trajectory would need more samples than `Trajectory::max_samples_for`
//! allows for its joints (at most `Trajectory::max_samples`, and at most `Trajectory::max_bytes` of
//! memory); that is known before any sample is made.
std::expected<Trajectory, PlanningError> sample_trajectory(const mirvek::Trajectory& profile, const std::string& name,
                                                           const std::shared_ptr<Robot>& robot,
                                                           std::optional<double> speed_limit, double delta_time);

//! Gives the motion run evenly slower by at least `slow_down`, which it sets to the factor it
//! used, or the error that stopped it.
using Resample = std::function<std::expected<Trajectory, PlanningError>(double& slow_down)>;

//! Holds a sampled motion at or below the speed limit at every sample as `sample_trajectory` holds
//! a profile: one that starts and ends at rest runs evenly slower by `resample`, as far as the cap
//! asks; one that starts or ends moving and passes the limit gives `PlanningError::NotSupported`.
//! Without a limit, or when the TCP keeps it, the motion is returned as it is. Throws `OrvaltError`
//! (topic "planner") for a limit that is not positive and finite and for a missing arm.
std::expected<Trajectory, PlanningError> slow_down_to_cap(Trajectory trajectory, const std::shared_ptr<RobotArm>& arm,
                                                          std::optional<double> speed_limit, const Resample& resample);

//! Raises usage to the largest ratio of a joint's finite-difference velocity between consecutive
//! samples to the arm's maximum velocity of that joint, and tells whether it raised it. The usage
//! is taken in and out so that a caller can accumulate it over several trajectories.
//! Throws `OrvaltError` (topic "planner") for a missing arm and for samples that do not match the
//! arm's degrees of freedom.
bool calculate_numerical_max_velocity_usage(const Trajectory& trajectory, double& usage,
                                            const std::shared_ptr<RobotArm>& arm);

}  // namespace orvalt::motion
