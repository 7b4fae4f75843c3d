#pragma once

#include <memory>
#include <vector>

#include <orvalt/environment/collision.hpp>
#include <orvalt/motions/trajectory.hpp>

namespace orvalt {

class Environment;
class RobotArm;

namespace detail {

//! Seconds between the checks that a returned trajectory passes: at every sample and at least
//! this often between two samples along the straight line that joins them. The search checks its
//! profiles every 0.01 s, and a link can touch an obstacle for less than that between two checks.
constexpr double verification_time_step = 0.001;

//! Whether the robot collides at any sample of the trajectory, or at least every
//! `verification_time_step` along the straight lines between samples, the moving robots posed at
//! the same times.
bool collides_along(Collision& collision, const std::shared_ptr<Robot>& robot, const Trajectory& trajectory,
                    const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories = {});

//! Throws OrvaltError, naming the entry, for a moving robot that the checks could not pose: one
//! without a robot, a robot outside the environment (its links are not in the collision world, so
//! nothing would be checked against it), or a trajectory whose joints or rows do not match it.
void check_dynamic_robot_trajectories(const Environment& environment,
                                      const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories);

//! The largest ratio of a joint's speed between two samples to its velocity limit.
double velocity_ratio(const Trajectory& trajectory, const std::shared_ptr<RobotArm>& arm);

//! Whether a measured velocity ratio keeps the limits: finite differences of positions that sit
//! on a velocity limit exceed it by rounding alone, so 1e-9 relative is allowed.
inline bool within_velocity_limits(double ratio) { return ratio <= 1.0 + 1e-9; }

}  // namespace detail

}  // namespace orvalt
