#pragma once

// Shared by the Cartesian path tests.

#include <cmath>

#include <Eigen/Core>

#include <orvalt/core/frame.hpp>

namespace orvalt::test {

inline const double nan = std::nan("");

inline Frame at(double x, double y, double z = 0.0) { return Frame::from_translation(x, y, z); }

//! The pose at (x, y, z) turned by `angle` about the z axis.
inline Frame turned(double x, double y, double z, double angle) {
    return Frame::from_translation(x, y, z) * Frame::Rz(angle);
}

inline double distance(const Frame& frame, const Eigen::Vector3d& point) {
    return (frame.translation() - point).norm();
}

//! Both the translation and the rotation agree within the tolerance.
inline bool near(const Frame& a, const Frame& b, double tolerance = 1e-12) {
    return a.translational_distance(b) <= tolerance && a.angular_distance(b) <= tolerance;
}

}  // namespace orvalt::test
