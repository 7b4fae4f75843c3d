#pragma once

#include <array>
#include <memory>

#include <orvalt/mirvek/input_parameter.hpp>
#include <orvalt/mirvek/trajectory.hpp>

namespace orvalt {

class Motion;
class Robot;
class RobotArm;

namespace motion {

//! The number the point-to-point planner minimises over candidate paths: the duration of the
//! timed path plus the motion's weighted penalties for a long joint-space path and for tilting
//! the tool away from its target direction. Seconds, radians and metres are summed as plain
//! numbers.
class Loss {
public:
    //! The loss of the path current position → intermediate positions → target position of the
    //! input, timed as the profile. A weight that is zero or negative drops its term. The
    //! orientation term poses the robot, which must then be a single arm.
    static double calculate(const std::shared_ptr<Robot>& robot, const Motion& motion,
                            const mirvek::InputParameter& input, const mirvek::Trajectory& profile);
    //! The path-length term of the loss alone: the motion's weight times the length of the
    //! straight joint-space segments through the input's positions, over its degrees of freedom;
    //! 0 for a weight that is zero or negative.
    static double path_length_term(const Motion& motion, const mirvek::InputParameter& input);

    //! The largest angle, in radians, between the tool's z axis and the target direction over 32
    //! evenly spaced times of the profile, both ends included. Leaves the arm posed at the end.
    static double calculate_max_orientation_deviation(const std::shared_ptr<RobotArm>& arm,
                                                      const std::array<double, 3>& target,
                                                      const mirvek::Trajectory& profile);
};

}  // namespace motion

}  // namespace orvalt
