#include "motion_robots.hpp"

#include <cstddef>
#include <vector>

#include <orvalt/environment/environment.hpp>

#include "trajectory_checks.hpp"

namespace orvalt::detail {

namespace {

bool each_within(const std::vector<double>& values, const std::vector<double>& limits) {
    if (values.size() != limits.size()) {
        return false;
    }
    for (std::size_t j = 0; j < values.size(); ++j) {
        if (!(values[j] <= limits[j])) {
            return false;
        }
    }
    return true;
}

//! Whether the arm's copy keeps within the arm's current limits and has its tools, or tools the
//! copy was given later.
bool arm_kept_up(const RobotArm& copy, const RobotArm& arm) {
    // Revisions are drawn from one rising count, so the later change of the tools is the larger.
    return copy.get_degrees_of_freedom() == arm.get_degrees_of_freedom() &&
           each_within(copy.max_velocity, arm.max_velocity) &&
           each_within(copy.max_acceleration, arm.max_acceleration) && each_within(copy.max_jerk, arm.max_jerk) &&
           each_within(arm.min_position, copy.min_position) && each_within(copy.max_position, arm.max_position) &&
           copy.attachments_revision >= arm.attachments_revision;
}

bool kept_up(Robot& copy, Robot& robot) {
    auto copy_arm = copy.get_next_arm(std::shared_ptr<RobotArm> {});
    auto arm = robot.get_next_arm(std::shared_ptr<RobotArm> {});
    for (; copy_arm && arm; copy_arm = copy.get_next_arm(copy_arm), arm = robot.get_next_arm(arm)) {
        if (!arm_kept_up(*copy_arm, *arm)) {
            return false;
        }
    }
    return !copy_arm && !arm;
}

}  // namespace

MotionRobots motion_robots(const Environment& environment, const std::shared_ptr<Robot>& copy,
                           const std::shared_ptr<Robot>& caller) {
    MotionRobots robots {copy ? copy : environment.get_robot(), caller};
    if (!robots.handle) {
        robots.handle = robots.robot;
    }
    if (copy && caller && copy != caller && environment_holds(environment, *caller) && !kept_up(*copy, *caller)) {
        robots.robot = caller->clone();
    }
    return robots;
}

}  // namespace orvalt::detail
