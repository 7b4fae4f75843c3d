#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <orvalt/environment/collision.hpp>
#include <orvalt/motions/bimanual_motion.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/motions/trajectory.hpp>
#include <orvalt/robots/robot.hpp>

namespace orvalt {
class Environment;
}

namespace orvalt::detail {

//! How a motion's arms meet the collision world: the robot that plans, the handle that takes the
//! motion's end, and per arm of the robot (in walking order) the world entry it binds to and
//! whether that entry's link objects are the arm's own as it is now.
struct MotionBinding {
    std::shared_ptr<Robot> robot;
    std::shared_ptr<Robot> handle;
    std::vector<Collision::ArmBinding> arms;
};

//! The one decision of which robot plans a motion that keeps `copy`, made from `caller` when the
//! motion was built, and which world entries its arms stand for.
//! - The environment holds the caller's robot: the copy plans while it answers as that robot does
//!   now (its identity, name, kinematics and link obstacles; each limit vector as the robot's now, or
//!   the tighter of it and the copy's where it was written through the copy; its base
//!   and each tool, or ones the copy was given later); otherwise a copy of the robot as it is now,
//!   with those limits, and the copy's base and each of its
//!   tools where the copy's was set later. Either carries the caller's arm identities, so it binds
//!   to the caller's entries.
//! - A caller's robot the environment does not hold (a private one, or one outside the scene)
//!   leaves the copy as it is; where the copy stands for no arm of the scene and the scene holds
//!   one robot of as many arms of the same degrees of freedom, a copy of it binds to that robot's
//!   entries and plans in its place.
//! An entry's link objects are the arm's own when built from an arm of the same geometry
//! (RobotArm::same_geometry); where they are not, the plan's stand-in builds the arm's own.
MotionBinding bind_motion(const Environment& environment, const std::shared_ptr<Robot>& copy,
                          const std::shared_ptr<Robot>& caller);

//! The one closing step of a plan that found its way, in this order: settles the trajectory within
//! the robot's position limits (ending on `goal` where it only misses it by rounding), releases
//! the stand-in so that the world has its own link objects back, and poses the handle (the
//! position of each of its arms, and its link objects) where the trajectory ends.
void close_plan(Trajectory& trajectory, const Robot& robot, const std::vector<double>* goal, Collision::StandIn& guard,
                Collision& collision, const std::shared_ptr<Robot>& handle);
//! The same for a plan without a trajectory to settle, ending at `end`.
void close_plan(Collision::StandIn& guard, Collision& collision, const std::shared_ptr<Robot>& handle,
                const std::vector<double>& end);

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
