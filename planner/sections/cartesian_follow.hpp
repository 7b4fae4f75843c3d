#pragma once

// A Cartesian profile followed in joint space, sample by sample, as both the Cartesian section
// and the public conversion of a profile follow it.

#include <expected>
#include <memory>
#include <vector>

#include <orvalt/core/frame.hpp>
#include <orvalt/core/planning_error.hpp>
#include <orvalt/mirvek/trajectory.hpp>
#include <orvalt/motions/trajectory.hpp>

#include "section_common.hpp"

namespace orvalt::motion::detail {

//! The profile followed in joint space, run evenly slower by at least `slow_down`. It is slowed a
//! little more, so that it lasts a whole number of control periods: a last, shorter interval
//! would make the finite differences there meaningless. Slowing by a factor divides velocities by
//! it, accelerations by its square and jerks by its cube, and keeps every limit that the profile
//! keeps. Each sample is solved near the one followed before it, the first near `reference`;
//! followed from its end, the samples keep their times and only the order of solving turns round.
std::expected<Trajectory, PlanningError> follow_cartesian_profile(const std::shared_ptr<RobotArm>& arm,
                                                                  const mirvek::Trajectory& profile, double delta_time,
                                                                  const std::vector<double>& reference,
                                                                  const Frame& offset, double slow_down,
                                                                  FollowFrom from);

}  // namespace orvalt::motion::detail
