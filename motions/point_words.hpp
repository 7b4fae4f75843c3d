#pragma once

namespace orvalt::detail {

//! The words of a Cartesian start or goal that no joint position reaches, wherever a plan meets one.
inline constexpr const char* no_start_solution = "Could not find an inverse kinematics for the start pose.";
inline constexpr const char* no_goal_solution = "Could not find an inverse kinematics for the goal pose.";

}  // namespace orvalt::detail
