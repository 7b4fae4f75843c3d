#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <orvalt/robots/robot.hpp>

namespace orvalt {
class Environment;
}

namespace orvalt::detail {

//! The arms of a robot, in walking order.
std::vector<std::shared_ptr<RobotArm>> arms_of(Robot& robot);

//! Whether the robot is one of the environment's robots or an arm of one.
bool environment_holds(const Environment& environment, const Robot& robot);

//! Whether an arm of the environment's robots carries the identity.
bool known_identity(const Environment& environment, std::uint64_t identity);

//! A robot from outside a scene of one robot, with that robot's arms: a copy of it that stands in
//! the place of the scene's robot, as a motion without a robot of its own plans with it. Empty for
//! any other robot. The one decision of it, for plans and checks alike.
std::shared_ptr<Robot> in_place_of_only_robot(const Environment& environment, Robot& robot);

}  // namespace orvalt::detail
