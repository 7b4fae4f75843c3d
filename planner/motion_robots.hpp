#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <orvalt/motions/bimanual_motion.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/robots/robot.hpp>

namespace orvalt {
class Environment;
}

namespace orvalt::detail {

//! The robot a motion plans with and the handle that takes the motion's end.
struct MotionRobots {
    std::shared_ptr<Robot> robot;
    std::shared_ptr<Robot> handle;
};

//! The robots of a motion that keeps `copy`, made from `caller` when the motion was built: the
//! copy, or the environment's only robot without one. When the environment holds the caller's
//! robot and the copy no longer answers as that robot does, a fresh copy of the robot as it stands
//! now plans instead. The copy answers as the robot when it keeps within the robot's limits, has
//! its base, tool frame, link obstacles and arm names, and has its tools or tools the copy was given
//! later (its end effector, item and tool frame); limits and tools changed through the motion
//! therefore count. A caller's robot the environment does not hold (a private one, or one outside
//! the scene) leaves the copy as it is; where the copy stands for no arm of the scene and the scene
//! holds one robot of the same arms, a copy of it plans in that robot's place.
MotionRobots motion_robots(const Environment& environment, const std::shared_ptr<Robot>& copy,
                           const std::shared_ptr<Robot>& caller);

//! The names of the arms of `copy` that the robot planning in its place (`robot`, arm by arm in
//! walking order) carries under another name now: pairs of (old name, new name).
using ArmRenames = std::vector<std::pair<std::string, std::string>>;
ArmRenames arm_renames(const Robot& copy, const Robot& robot);

//! The motion planned in place of one whose copy of its robot has gone stale under renamed arms:
//! its points per arm keyed by the names the arms carry now, and the robot that plans it as its
//! copy. Empty when nothing was renamed. The points name arms by the names they had when the motion
//! was built, so that a point meant for one arm object stays with it.
std::optional<Motion> with_current_arm_names(const Environment& environment, const Motion& motion);
std::optional<BimanualMotion> with_current_arm_names(const Environment& environment, const BimanualMotion& motion);

}  // namespace orvalt::detail
