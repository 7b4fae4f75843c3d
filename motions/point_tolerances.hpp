#pragma once

// How far two points may lie apart and still be the same point.

namespace orvalt {

inline constexpr double joint_tolerance = 1e-7;
inline constexpr double cartesian_tolerance = 1e-4;

}  // namespace orvalt
