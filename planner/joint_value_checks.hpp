#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <orvalt/core/planning_error.hpp>
#include <orvalt/motions/points.hpp>

namespace orvalt {
class Robot;
}

namespace orvalt::detail {

//! The invalid-state error (-203) for the first joint value of the point that is not finite,
//! naming the end (`which`, e.g. "Start"), the joint and the value; nothing when all are finite.
//! Cartesian points hold no joint values of their own and always pass.
std::optional<PlanningError> non_finite_joint(const Point& point, const std::string& which);

//! The same for a joint vector, `what` naming it (e.g. "Start position").
std::optional<PlanningError> non_finite_joint(const std::vector<double>& values, const std::string& what);

//! The invalid-state error (-203) for the first joint whose velocity, then acceleration, lies beyond
//! the robot's limit, naming the end (`which`, e.g. "Start"), the joint, the value and the limit;
//! nothing when the state keeps them. A state the generator starts from beyond its limits is not
//! brought back within them. Missing values count as zero.
std::optional<PlanningError> state_beyond_limits(const Waypoint& state, const Robot& robot, const std::string& which);

//! The invalid-state error (-203) when no motion within the robot's limits leaves the start state
//! without passing a position limit, naming the joint and the limit: braking as hard as its
//! acceleration and jerk limits allow, the joint still passes the limit before it turns. Every
//! timing from such a state fails, whatever the path. Nothing when each joint can turn in time.
//! Missing values count as zero.
std::optional<PlanningError> start_cannot_be_left(const Waypoint& start, const Robot& robot);

//! The same for a goal state that no motion within the limits reaches: its acceleration lies
//! beyond the limit, or followed back in time as hard as the limits allow, the joint came from
//! beyond a velocity or position limit.
std::optional<PlanningError> goal_cannot_be_reached(const Waypoint& goal, const Robot& robot);

//! The first joint whose value lies outside [min, max] or is NaN; nothing when all lie within.
std::optional<std::size_t> first_joint_outside(const std::vector<double>& position, const std::vector<double>& min,
                                               const std::vector<double>& max);

//! The invalid-state error (-203) when a position lies outside the limits (or is NaN), naming it
//! by `what` and the first joint outside; nothing when it lies within.
std::optional<PlanningError> outside_position_limits(const std::vector<double>& position,
                                                     const std::vector<double>& min, const std::vector<double>& max,
                                                     const std::string& what);

}  // namespace orvalt::detail
