#pragma once

// Checks of the poses and axes that the path segments are built or read from.

#include <array>
#include <string>

#include <Eigen/Core>

#include <orvalt/core/frame.hpp>

namespace orvalt::detail {

//! How far the rotation part of a path pose may be from a rotation, entry by entry of RᵀR − I:
//! poses written with a dozen digits and rotations built from Euler angles pass.
inline constexpr double path_rigidity_tolerance = 1e-6;

//! Throws OrvaltError (topic "path") naming the pose when `frame` is not a rigid transform: a
//! translation or rotation entry that is not finite, or a rotation part that is not a rotation
//! (not orthonormal within the tolerance, or a reflection). A path through such poses has no
//! tool orientation to follow, and its Euler angles jump from one sample to the next.
void check_rigid_path_frame(const Frame& frame, const std::string& what);

//! How close to the radius a circular path's normal may point, as the sine of the angle between them.
inline constexpr double path_axis_tolerance = 1e-9;

//! Throws OrvaltError (topic "path") when the normal of an arc from `start` about `center` that
//! sweeps an angle `theta` points along the radius: the start then lies on the axis of the sweep,
//! and the arc, whatever length it reports, never moves. Arcs that sweep no angle, or whose start
//! is their center, pass: they claim no motion.
void check_circular_axis(const Frame& start, const std::array<double, 3>& center, const std::array<double, 3>& normal,
                         double theta);

}  // namespace orvalt::detail
