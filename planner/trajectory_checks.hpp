#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include <orvalt/core/planning_error.hpp>
#include <orvalt/environment/collision.hpp>
#include <orvalt/mirvek/input_parameter.hpp>
#include <orvalt/motions/trajectory.hpp>

namespace orvalt {

class Environment;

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

//! Relative allowance on a measured limit ratio: finite differences of positions that sit on a
//! limit exceed it by rounding alone.
constexpr double limit_ratio_allowance = 1e-9;

//! Whether a measured velocity ratio keeps the limits.
inline bool within_velocity_limits(double ratio) { return ratio <= 1.0 + limit_ratio_allowance; }

//! How much of its joint limits a sampled trajectory uses, measured from the samples: velocity
//! from the positions' differences and as reported, acceleration from the positions' central
//! second differences and as reported, jerk from the change of the reported accelerations.
//! Samples at the time of the one before (where two pieces meet) are skipped.
struct LimitUsage {
    //! Largest distance past a position limit; 0 when every sample is within them.
    double position_excess = 0.0;
    double velocity = 0.0;
    double acceleration = 0.0;
    double jerk = 0.0;

    //! Whether velocity, acceleration and jerk keep their limits.
    bool within_dynamic_limits() const {
        return velocity <= 1.0 + limit_ratio_allowance && acceleration <= 1.0 + limit_ratio_allowance &&
               jerk <= 1.0 + limit_ratio_allowance;
    }
    //! How much slower the motion must run for every ratio to come down to 1: a time scale s
    //! divides velocities by s, accelerations by s² and jerks by s³. At least 1.
    double time_scale() const;
    //! The factor by which a motion's speed along its path must fall for every ratio to come
    //! down to 1; below 1 when the motion could run faster.
    double speed_ratio() const;
    //! The largest of the three ratios.
    double worst_ratio() const;
};

LimitUsage limit_usage(const Trajectory& trajectory, const Robot& robot);

//! Velocity and acceleration by central divided differences over possibly unequal intervals h1
//! (before) and h2 (after), exact for a parabola.
double central_first_difference(double before, double at, double after, double h1, double h2);
double central_second_difference(double before, double at, double after, double h1, double h2);

//! How far past a position limit rounding may carry a profile that touches it, such as one
//! through an intermediate position that sits on the limit.
inline double position_limit_allowance(double limit) { return limit_ratio_allowance * std::max(1.0, std::abs(limit)); }

//! The error for the first joint whose maximum velocity, acceleration or jerk is zero, negative,
//! infinite or not a number, naming the robot, the joint, the limit and its value; nothing when
//! every limit can be timed against. Such a limit would make the trajectory generator refuse every
//! request, or give a motion that stands still or takes no time.
std::optional<PlanningError> invalid_dynamic_limits(const Robot& robot);

//! Sets the request's position limits to the robot's, widened by the rounding allowance, so that
//! the generator refuses (with PositionLimitsViolated) a profile that swings past a limit, also
//! one through an intermediate position that lies beyond it.
void keep_within_position_limits(mirvek::InputParameter& input, const Robot& robot);

//! Whether some sample of the trajectory lies outside the robot's position limits, beyond the
//! rounding allowance. Between two
//! samples a trajectory is checked along the straight line that joins them, which stays within
//! the limits when both ends do.
bool leaves_position_limits(const Robot& robot, const Trajectory& trajectory);

//! Puts a planned trajectory within the robot's position limits where rounding carried it past
//! them, so that the next motion can start where it ends: a sample past a limit by no more than the
//! rounding allowance is moved onto the limit, and the last sample onto the goal, when it is given,
//! lies within the limits and is the last sample up to that allowance. Samples further off are
//! left as they are, for the checks that refuse them.
void settle_within_position_limits(Trajectory& trajectory, const Robot& robot,
                                   const std::vector<double>* goal = nullptr);

}  // namespace detail

}  // namespace orvalt
