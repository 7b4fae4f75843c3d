#pragma once

#include <memory>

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
//! robot and that robot has since lowered a limit or changed its tool, the copy is out of date, and
//! a fresh copy of the robot as it stands now plans instead; a copy that keeps within the robot's
//! limits and tools, changed through the motion or not, plans as it is. A caller's robot the
//! environment does not hold (a private one, or one outside the scene) leaves the copy as it is.
MotionRobots motion_robots(const Environment& environment, const std::shared_ptr<Robot>& copy,
                           const std::shared_ptr<Robot>& caller);

}  // namespace orvalt::detail
