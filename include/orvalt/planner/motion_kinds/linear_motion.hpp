#pragma once

#include <expected>
#include <memory>

#include <orvalt/core/planning_error.hpp>
#include <orvalt/motions/points.hpp>
#include <orvalt/motions/trajectory.hpp>

namespace orvalt {

class RobotArm;

namespace motion {

//! The tool moves on the straight line from the start's to the goal's TCP while its orientation
//! turns the short way, timed as one jerk-limited Cartesian profile and followed in joint space.
//! Only the waypoints' positions are read. The profile is re-timed, slower, until every joint
//! keeps its velocity limit; after three re-timings that still exceed it the motion fails with
//! `PlanningError::JointLimitsExceeded`, naming the ratio. Nothing is checked for collisions.
std::expected<Trajectory, PlanningError> plan_linear_motion(const std::shared_ptr<RobotArm>& robot,
                                                            const Waypoint& start, const Waypoint& goal,
                                                            double delta_time);

}  // namespace motion

}  // namespace orvalt
