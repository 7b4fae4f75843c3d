/*
 * Builds a two-arm motion between a start and a goal, with all constructors ending in the first
 * one. That one works on a clone of the robot and keeps the caller's object beside it in
 * caller_robot.
 */
#include <orvalt/motions/bimanual_motion.hpp>

#include <orvalt/robots/dual_arm.hpp>

#include "../robots/robot_records.hpp"

namespace orvalt {

BimanualMotion::BimanualMotion(const std::string& name, std::shared_ptr<robots::DualArm> robot,
                               const MultiRobotPoint& start, const MultiRobotPoint& goal)
    : name(name), start(start), goal(goal) {
    // A null robot is accepted and leaves both robot members unassigned. Cloning has to come
    // before the move, which empties the parameter.
    if (robot) {
        this->robot = std::dynamic_pointer_cast<robots::DualArm>(robot->clone());
        detail::RobotRecords::take_limits(*this->robot);
        caller_robot = std::move(robot);
    }
}

BimanualMotion::BimanualMotion(std::shared_ptr<robots::DualArm> robot, const MultiRobotPoint& start,
                               const MultiRobotPoint& goal)
    : BimanualMotion("", std::move(robot), start, goal) {}

// The DualArm is created here, so caller_robot refers to this new wrapper.
BimanualMotion::BimanualMotion(const std::string& name, std::shared_ptr<RobotArm> arm_left,
                               std::shared_ptr<RobotArm> arm_right, const MultiRobotPoint& start,
                               const MultiRobotPoint& goal)
    : BimanualMotion(name, std::make_shared<robots::DualArm>(std::move(arm_left), std::move(arm_right)), start, goal) {}

BimanualMotion::BimanualMotion(std::shared_ptr<RobotArm> arm_left, std::shared_ptr<RobotArm> arm_right,
                               const MultiRobotPoint& start, const MultiRobotPoint& goal)
    : BimanualMotion("", std::move(arm_left), std::move(arm_right), start, goal) {}

}  // namespace orvalt
