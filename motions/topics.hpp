#pragma once

// The topics under which the motion model logs and reports errors.

namespace orvalt {

inline constexpr const char* motion_topic = "motion";
inline constexpr const char* path_topic = "path";
inline constexpr const char* point_topic = "point";
inline constexpr const char* trajectory_topic = "trajectory";

}  // namespace orvalt
