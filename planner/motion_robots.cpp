#include "motion_robots.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <variant>
#include <vector>

#include <orvalt/environment/collision.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/dual_arm.hpp>

#include "../environment/held_robots.hpp"
#include "../robots/robot_records.hpp"
#include "trajectory_checks.hpp"

namespace orvalt::detail {

namespace {

using Records = RobotRecords;

//! The limit vector a motion's copy of an arm plans with: the arm's own now where it was not
//! written through the copy, raises included; else the tighter of the two, joint by joint (a
//! lower maximum, a higher minimum). A written vector of another length, or a value that is not a
//! number, leaves the arm's own.
std::vector<double> planned_limit(const RobotArm& copy, const RobotArm& arm, std::size_t limit) {
    const auto& now = arm.*Records::limits[limit];
    const auto& written = copy.*Records::limits[limit];
    if (!Records::written(copy, limit) || written.size() != now.size()) {
        return now;
    }
    auto planned = now;
    const bool lower_bound = limit == Records::min_position;
    for (std::size_t j = 0; j < planned.size(); ++j) {
        if (lower_bound ? written[j] > now[j] : written[j] < now[j]) {
            planned[j] = written[j];
        }
    }
    return planned;
}

bool limits_kept_up(const RobotArm& copy, const RobotArm& arm) {
    for (std::size_t k = 0; k < Records::limits.size(); ++k) {
        if (planned_limit(copy, arm, k) != copy.*Records::limits[k]) {
            return false;
        }
    }
    return true;
}

//! Whether the arm's copy answers as the arm does now, together with what was written through the
//! copy: the arm's identity, name, kinematics and link obstacles, the limits it plans with, and the
//! arm's base and tools or ones the copy was given later.
bool arm_kept_up(const RobotArm& copy, const RobotArm& arm) {
    // The base link's frame carries the mounting of an arm of a dual-arm robot as well; under one
    // revision, the base was the same when the copy was made.
    const auto copy_base = Records::base_revision(copy);
    const auto arm_base = Records::base_revision(arm);
    const bool base_kept = copy_base > arm_base || (copy_base == arm_base && copy.origin == arm.origin &&
                                                    copy.get_link_frame(0) == arm.get_link_frame(0));
    return Records::identity(copy) == Records::identity(arm) && copy.same_kinematics(arm) &&
           limits_kept_up(copy, arm) && copy.keeps_tools_of(arm) && base_kept && copy.name == arm.name &&
           copy.link_obstacles == arm.link_obstacles;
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

//! The robot as the caller has it now, with the limits, tools and base written through its copy
//! where those are the later writes.
std::shared_ptr<Robot> as_the_caller_has_it(Robot& copy, const Robot& caller) {
    auto robot = caller.clone();
    // A dual-arm robot's base mounts its arms; each arm's own base follows below.
    if (!robot->as_arm() && Records::base_revision(copy) > Records::base_revision(caller)) {
        robot->set_base(copy.origin, Frame::Identity());
    }
    auto copy_arm = copy.get_next_arm(std::shared_ptr<RobotArm> {});
    auto arm = robot->get_next_arm(std::shared_ptr<RobotArm> {});
    for (; copy_arm && arm; copy_arm = copy.get_next_arm(copy_arm), arm = robot->get_next_arm(arm)) {
        if (copy_arm->get_degrees_of_freedom() != arm->get_degrees_of_freedom()) {
            continue;
        }
        for (std::size_t k = 0; k < Records::limits.size(); ++k) {
            (*arm).*Records::limits[k] = planned_limit(*copy_arm, *arm, k);
        }
        arm->take_newer_tools(*copy_arm);
        if (Records::base_revision(*copy_arm) > Records::base_revision(*arm)) {
            Records::take_base(*arm, *copy_arm);
        }
    }
    return robot;
}

std::string renamed(const ArmRenames& renames, const std::string& name) {
    for (const auto& [from, to] : renames) {
        if (from == name) {
            return to;
        }
    }
    return name;
}

//! The map with every key renamed at once, so that two arms that swapped names swap entries.
template <class Map>
Map rekeyed(const Map& map, const ArmRenames& renames) {
    Map result;
    for (const auto& [name, value] : map) {
        result.emplace(renamed(renames, name), value);
    }
    return result;
}

template <class Variant>
void rekey_point(Variant& point, const ArmRenames& renames) {
    if (auto* map = std::get_if<MultiRobotPoint>(&point)) {
        *map = rekeyed(*map, renames);
    }
}

//! The renames of a motion's copy and the robot that plans in its place, or none.
template <class M>
std::optional<std::pair<std::shared_ptr<Robot>, ArmRenames>> stale_names(const Environment& environment,
                                                                         const M& motion) {
    if (!motion.robot) {
        return std::nullopt;
    }
    auto robot = bind_motion(environment, motion.robot, motion.caller_robot).robot;
    auto renames = arm_renames(*motion.robot, *robot);
    // Points can only be told to their arms by names that tell the copy's arms apart.
    for (auto arm = motion.robot->get_next_arm(std::shared_ptr<const RobotArm> {}); arm;
         arm = motion.robot->get_next_arm(arm)) {
        for (auto other = motion.robot->get_next_arm(arm); other; other = motion.robot->get_next_arm(other)) {
            if (other->name == arm->name) {
                return std::nullopt;
            }
        }
    }
    if (renames.empty()) {
        return std::nullopt;
    }
    return std::pair {std::move(robot), std::move(renames)};
}

}  // namespace

MotionBinding bind_motion(const Environment& environment, const std::shared_ptr<Robot>& copy,
                          const std::shared_ptr<Robot>& caller) {
    MotionBinding binding {copy ? copy : environment.get_robot(), caller, {}};
    if (!binding.handle) {
        binding.handle = binding.robot;
    }
    if (copy && caller && copy != caller && environment_holds(environment, *caller)) {
        // Bound to the caller's arms: a motion built before the scene renumbered one of two arms
        // of one identity still plans for the object it was built for.
        if (!kept_up(*copy, *caller)) {
            binding.robot = as_the_caller_has_it(*copy, *caller);
        }
    } else if (copy && !environment_holds(environment, *copy) &&
               (!caller || !environment_holds(environment, *caller))) {
        if (auto stand_in = in_place_of_only_robot(environment, *copy)) {
            binding.robot = std::move(stand_in);
        }
    }
    for (const auto& arm : arms_of(*binding.robot)) {
        binding.arms.push_back({arm, Records::identity(*arm), environment.collision->holds_geometry_of(*arm)});
    }
    return binding;
}

void close_plan(Collision::StandIn& guard, Collision& collision, const std::shared_ptr<Robot>& handle,
                const std::vector<double>& end) {
    guard.release();
    if (!handle) {
        return;
    }
    if (const auto arm = std::dynamic_pointer_cast<RobotArm>(handle)) {
        arm->position = end;
        collision.update_joint_position(handle, end);
        return;
    }
    std::size_t first = 0;
    for (const auto& arm : arms_of(*handle)) {
        const std::size_t dofs = arm->get_degrees_of_freedom();
        if (first + dofs <= end.size()) {
            arm->position.assign(end.begin() + static_cast<std::ptrdiff_t>(first),
                                 end.begin() + static_cast<std::ptrdiff_t>(first + dofs));
        }
        first += dofs;
    }
    collision.update_joint_position(handle, end);
}

void close_plan(Trajectory& trajectory, const Robot& robot, const std::vector<double>* goal, Collision::StandIn& guard,
                Collision& collision, const std::shared_ptr<Robot>& handle) {
    settle_within_position_limits(trajectory, robot, goal);
    if (trajectory.positions.empty()) {
        guard.release();
        return;
    }
    close_plan(guard, collision, handle, trajectory.positions.back());
}

ArmRenames arm_renames(const Robot& copy, const Robot& robot) {
    ArmRenames renames;
    auto copy_arm = copy.get_next_arm(std::shared_ptr<const RobotArm> {});
    auto arm = robot.get_next_arm(std::shared_ptr<const RobotArm> {});
    for (; copy_arm && arm; copy_arm = copy.get_next_arm(copy_arm), arm = robot.get_next_arm(arm)) {
        if (copy_arm->name != arm->name) {
            renames.emplace_back(copy_arm->name, arm->name);
        }
    }
    return renames;
}

namespace {

//! Renames the arms that a motion's per-arm points name.
void rekey_points(Motion& motion, const ArmRenames& renames) {
    rekey_point(motion.start, renames);
    rekey_point(motion.goal, renames);
    for (auto& point : motion.waypoints) {
        rekey_point(point, renames);
    }
    if (motion.initial_waypoints) {
        for (auto& point : *motion.initial_waypoints) {
            rekey_point(point, renames);
        }
    }
}

void rekey_points(BimanualMotion& motion, const ArmRenames& renames) {
    motion.start = rekeyed(motion.start, renames);
    motion.goal = rekeyed(motion.goal, renames);
    for (auto& point : motion.waypoints) {
        point = rekeyed(point, renames);
    }
    for (auto* sections : {&motion.linear_retraction, &motion.linear_approach}) {
        if (*sections) {
            **sections = rekeyed(**sections, renames);
        }
    }
}

//! The motion planned by the robot in its copy's place, its points keyed by the names that the
//! same arms carry now; none when no arm was renamed.
template <class M>
std::optional<M> renamed_motion(const Environment& environment, const M& motion) {
    auto stale = stale_names(environment, motion);
    if (!stale) {
        return std::nullopt;
    }
    M current = motion;
    using Planned = typename decltype(current.robot)::element_type;
    current.robot = std::static_pointer_cast<Planned>(std::move(stale->first));
    rekey_points(current, stale->second);
    return current;
}

}  // namespace

std::optional<Motion> with_current_arm_names(const Environment& environment, const Motion& motion) {
    return renamed_motion(environment, motion);
}

std::optional<BimanualMotion> with_current_arm_names(const Environment& environment, const BimanualMotion& motion) {
    return renamed_motion(environment, motion);
}

}  // namespace orvalt::detail
