/*
 * Builds straight and circular path segments and gives the frame at a travelled distance s along
 * them. The constructors check their input and fix length, radius and angle; position() then turns
 * s into a fraction or an angle and clamps it, so an s beyond either end gives that end's frame.
 * Circular segments rest on one sign convention shared by plane_normal, rotation_matrix and the
 * goal constructor: flipping the sign in one of them sends arcs the wrong way round. Length counts
 * translation alone, so a segment that only turns on the spot has length zero.
 */
#include <orvalt/motions/path.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include <Eigen/Geometry>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/utils.hpp>

#include "path_checks.hpp"

namespace orvalt {

namespace {

Eigen::Vector3d segment_vector(const std::array<double, 3>& values) { return {values[0], values[1], values[2]}; }

std::array<double, 3> segment_array(const Eigen::Vector3d& vector) { return {vector.x(), vector.y(), vector.z()}; }

// The zero vector comes back unchanged instead of as NaN, so a circle of radius zero stays at its
// center.
Eigen::Vector3d segment_normalized_or_zero(const Eigen::Vector3d& vector) {
    const double norm = vector.norm();
    return norm > 0 ? Eigen::Vector3d(vector / norm) : vector;
}

// A zero-length extent gives 0/0 at s = 0; the start of the segment is meant there.
double segment_ratio(double s, double extent) {
    // Only 0/0 is replaced. With a zero extent, s = 0.1 gives infinity, which the callers' upper
    // clamp turns into the end of the segment.
    const double value = s / extent;
    return std::isnan(value) && !std::isnan(s) ? 0.0 : value;
}

std::string segment_point_text(const Eigen::Vector3d& point) {
    return "[" + join(std::vector<double> {point.x(), point.y(), point.z()}, 4) + "]";
}

std::string segments_number_text(double value) {
    std::ostringstream out;
    out.precision(17);
    out << value;
    return out.str();
}

}  // namespace

namespace detail {

void check_rigid_path_frame(const Frame& frame, const std::string& what) {
    const auto entries = frame.to_matrix();
    const Eigen::Matrix3d rotation = frame.linear();
    bool rigid = frame.matrix().allFinite();
    if (rigid) {
        const double off = (rotation.transpose() * rotation - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff();
        rigid = off <= path_rigidity_tolerance && rotation.determinant() > 0.0;
    }
    if (!rigid) {
        throw OrvaltError("path", "The " + what + " [" + join(std::vector<double>(entries.begin(), entries.end()), 6) +
                                      "] of the path is not a rigid transform: its rotation part must be a rotation "
                                      "matrix and all its entries finite.");
    }
}

void check_circular_axis(const Frame& start, const std::array<double, 3>& center, const std::array<double, 3>& normal,
                         double theta) {
    const Eigen::Vector3d c = segment_vector(center);
    const Eigen::Vector3d r = start.translation() - c;
    const Eigen::Vector3d n = segment_vector(normal);
    const double scale = r.norm() * n.norm();
    // The cross product's length is |r| |n| sin(angle), so dividing out the scale leaves a bound
    // on the sine that does not depend on the circle's size. A zero angle or a zero radius sweeps
    // no arc, so the direction of the normal does not matter there.
    if (theta != 0.0 && scale > 0 && std::isfinite(scale) && r.cross(n).norm() <= path_axis_tolerance * scale) {
        throw OrvaltError("path", "The normal " + segment_point_text(n) +
                                      " of the circular path lies along its radius "
                                      "from the center " +
                                      segment_point_text(c) + " to the start " +
                                      segment_point_text(start.translation()) +
                                      ", so the arc about it would stand still.");
    }
}

}  // namespace detail

LinearPath::LinearPath(const Frame& start, const Frame& goal) : start(start), goal(goal) {
    detail::check_rigid_path_frame(start, "start");
    detail::check_rigid_path_frame(goal, "goal");
    length = start.translational_distance(goal);
    built_length_ = length;
}

Frame LinearPath::position(double s) const {
    // For a length of 0.5, s = 0.2 gives t = 0.4, s = -1 gives 0 and s = 2 gives 1.
    double t = segment_ratio(s, length);
    if (t < 0) {
        t = 0;
    } else {
        t = std::min(1.0, t);
    }
    return start.interpolate(t, goal);
}

CircularPath::CircularPath(const Frame& start, double theta, const std::array<double, 3>& center,
                           const std::array<double, 3>& normal, bool keep_tool_to_surface_orientation)
    : start(start), theta(theta), center(center), keep_tool_to_surface_orientation(keep_tool_to_surface_orientation) {
    detail::check_rigid_path_frame(start, "start");
    const Eigen::Vector3d axis = segment_vector(normal);
    const double axis_norm = axis.norm();
    // The sweep rotates by the axis' length times the angle, so any other than a unit axis leaves the circle.
    if (!(std::isfinite(axis_norm) && axis_norm > 0)) {
        throw OrvaltError("path", "The normal " + segment_point_text(axis) +
                                      " of a circular path is not a finite vector of non-zero length.");
    }
    if (!std::isfinite(theta)) {
        throw OrvaltError("path", "The angle '" + segments_number_text(theta) + "' of a circular path is not finite.");
    }
    // The same arc swept the other way round: rotation_matrix(-n, -theta) equals rotation_matrix(n, theta).
    const double sense = theta < 0 ? -1.0 : 1.0;
    // The parameters hide the members of the same name, hence this->. Afterwards the stored angle
    // is never negative, which the clamp in position() and the sign of length rely on: -1.5 about
    // (0, 0, 2) is stored as 1.5 about (0, 0, -1).
    this->theta = sense * theta;
    this->normal = segment_array(sense * axis / axis_norm);
    radius = (start.translation() - segment_vector(center)).norm();
    detail::check_circular_axis(start, center, this->normal, this->theta);
    length = radius * this->theta;
    built_length_ = length;
}

CircularPath::CircularPath(const Frame& start, const Frame& goal, const std::array<double, 3>& center,
                           bool keep_tool_to_surface_orientation)
    : start(start), center(center), keep_tool_to_surface_orientation(keep_tool_to_surface_orientation) {
    detail::check_rigid_path_frame(start, "start");
    const Eigen::Vector3d c = segment_vector(center);
    const Eigen::Vector3d u_full = start.translation() - c;
    radius = u_full.norm();
    const Eigen::Vector3d u = segment_normalized_or_zero(u_full);
    const Eigen::Vector3d v = segment_normalized_or_zero(goal.translation() - c);
    // The clamp keeps a dot product rounded to just above 1 from making acos return NaN. The angle
    // lies between 0 and pi, so this constructor takes the shorter way round. The radius comes
    // from the start alone; the goal contributes only its direction from the center, not its
    // orientation.
    theta = std::acos(std::clamp(u.dot(v), -1.0, 1.0));
    length = theta * radius;
    // The argument order start, center, goal gives the direction of v x u, the reverse of the
    // usual u x v, and rotation_matrix turns the reverse way too, so the arc runs from start to
    // goal. For start (1, 0, 0), center 0 and goal (0, 1, 0) the normal is (0, 0, -1).
    const Eigen::Vector3d n = plane_normal(start, Frame::from_translation(c.x(), c.y(), c.z()), goal);
    // A goal opposite the start: any plane through the line holds a half turn, and the zero
    // normal would collapse the arc onto its centre instead of choosing one.
    if (n.isZero(0.0) && radius > 0 && v.norm() > 0 && theta > M_PI / 2) {
        throw OrvaltError("path", "The circular path from " + segment_point_text(start.translation()) + " to " +
                                      segment_point_text(goal.translation()) + " about the center " +
                                      segment_point_text(c) + " has no plane, as the three points lie on one line.");
    }
    normal = segment_array(n);
    built_length_ = length;
}

Frame CircularPath::position(double s) const {
    double phi = segment_ratio(s, radius);
    if (phi < 0) {
        phi = 0;
    }
    // The lower clamp has already run, so phi now lies between 0 and theta. With radius 2 and
    // theta 1.5, s = 1 gives 0.5 and s = 4 gives 1.5.
    phi = std::min(theta, phi);
    const Eigen::Matrix3d rotation = rotation_matrix(segment_vector(normal), phi);
    const Eigen::Vector3d c = segment_vector(center);
    const Eigen::Vector3d r = segment_normalized_or_zero(start.translation() - c);
    const Eigen::Vector3d p = c + radius * (rotation * r);
    Eigen::Quaterniond q(start.linear());
    if (keep_tool_to_surface_orientation) {
        // Multiplying from the left turns the start orientation along with the radius, in world
        // axes. Without the flag, the tool keeps the start orientation over the whole arc.
        q = Eigen::Quaterniond(rotation) * q;
    }
    return Frame::from_quaternion(p.x(), p.y(), p.z(), q.w(), q.x(), q.y(), q.z());
}

Eigen::Vector3d plane_normal(const Frame& a, const Frame& b, const Frame& c) {
    const Eigen::Vector3d n = (b.translation() - a.translation()).cross(c.translation() - a.translation());
    return segment_normalized_or_zero(n);
}

// Fills the matrix from a quaternion whose vector part is negated, so a positive angle turns
// clockwise when seen from the tip of the axis: pi/2 about +z takes (1, 0, 0) to (0, -1, 0). The
// axis must have unit length for the result to be a rotation.
Eigen::Matrix3d rotation_matrix(const Eigen::Vector3d& axis, double angle) {
    const double w = std::cos(angle / 2);
    const double sine = std::sin(angle / 2);
    const double x = -sine * axis.x();
    const double y = -sine * axis.y();
    const double z = -sine * axis.z();
    Eigen::Matrix3d m;
    m << w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y),  //
        2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x),   //
        2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z;
    return m;
}

}  // namespace orvalt
