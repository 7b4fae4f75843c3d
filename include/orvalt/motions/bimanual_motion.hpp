#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <orvalt/motions/motion.hpp>
#include <orvalt/motions/points.hpp>

namespace orvalt {

class RobotArm;

namespace robots {
class DualArm;
}

//! The linear sections of the arms that have one, by arm name.
class MultiRobotLinearSection : public std::map<std::string, LinearSection> {
public:
    using std::map<std::string, LinearSection>::map;
};

//! A point-to-point motion of a dual-arm robot, one point per arm, collision-free but for its
//! linear sections: their samples are not checked, nor the start or goal a section leaves or reaches.
class BimanualMotion {
public:
    std::string name;
    //! A clone of the dual arm given to the constructor; planned with.
    std::shared_ptr<robots::DualArm> robot;
    MultiRobotPoint start;
    MultiRobotPoint goal;
    //! The dual arm the caller gave, whose arms move to their final positions after planning.
    std::shared_ptr<robots::DualArm> caller_robot;
    //! The follower arm keeps a constant offset to the leader arm.
    bool is_coordinated {false};
    //! When empty, a coordinated motion is led by the left arm.
    std::shared_ptr<RobotArm> leader_arm;
    std::vector<MultiRobotPoint> waypoints;
    std::optional<MultiRobotLinearSection> linear_retraction;
    std::optional<MultiRobotLinearSection> linear_approach;

    BimanualMotion(const std::string& name, std::shared_ptr<robots::DualArm> robot, const MultiRobotPoint& start,
                   const MultiRobotPoint& goal);
    BimanualMotion(std::shared_ptr<robots::DualArm> robot, const MultiRobotPoint& start, const MultiRobotPoint& goal);
    //! Joins the two arms into a new dual arm, which becomes the caller's robot.
    BimanualMotion(const std::string& name, std::shared_ptr<RobotArm> arm_left, std::shared_ptr<RobotArm> arm_right,
                   const MultiRobotPoint& start, const MultiRobotPoint& goal);
    BimanualMotion(std::shared_ptr<RobotArm> arm_left, std::shared_ptr<RobotArm> arm_right,
                   const MultiRobotPoint& start, const MultiRobotPoint& goal);
};

}  // namespace orvalt
