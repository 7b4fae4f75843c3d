/*
 * Builds a path through a list of waypoints, putting an arc between the straight legs wherever the
 * direction turns. The main loop handles one corner per pass and carries its state to the next:
 * the offset from the waypoint to where the next leg begins, whether an arc came last, and the
 * path itself, whose end rotation is read back. Input is checked before anything is built, and the
 * last leg is added after the loop.
 */
#include <orvalt/motions/path.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include <Eigen/Geometry>

#include <orvalt/core/exceptions.hpp>

#include "topics.hpp"

namespace orvalt {

namespace {

// Multiplying from the left shifts the frame along the fixed axes, not its own, and leaves its
// rotation unchanged.
Frame moved(const Eigen::Vector3d& offset, const Frame& frame) {
    return Frame::from_translation(offset.x(), offset.y(), offset.z()) * frame;
}

// The translation of `frame` with the given rotation, rebuilt from its quaternion.
Frame with_rotation(const Frame& frame, const Eigen::Matrix3d& rotation) {
    const Eigen::Quaterniond q(rotation);
    const auto t = frame.translation();
    return Frame::from_quaternion(t.x(), t.y(), t.z(), q.w(), q.x(), q.y(), q.z());
}

// Needs at least one segment, because position() throws on an empty path.
Eigen::Matrix3d end_rotation(const Path& path) { return path.position(path.length).linear(); }

void check_input(const std::vector<Frame>& waypoints, const std::optional<double>& blend_radius) {
    if (blend_radius && !(std::isfinite(*blend_radius) && *blend_radius >= 0)) {
        std::ostringstream text;
        text.precision(17);
        text << "The blend radius '" << *blend_radius << "' is not a finite, non-negative number.";
        throw OrvaltError(path_topic, text.str());
    }
    for (std::size_t i = 0; i < waypoints.size(); ++i) {
        if (!waypoints[i].matrix().allFinite()) {
            throw OrvaltError(path_topic,
                              "The waypoint at index " + std::to_string(i) + " holds a value that is not finite.");
        }
    }
}

// A fifth of the shortest leg: legs of 1.0 and 0.5 give 0.1, and a repeated waypoint gives 0.
double default_blend_radius(const std::vector<Frame>& waypoints) {
    double radius = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i + 1 < waypoints.size(); ++i) {
        radius = std::min(radius, 0.2 * waypoints[i].translational_distance(waypoints[i + 1]));
    }
    return radius;
}

}  // namespace

Path Path::from_waypoints(const std::vector<Frame>& waypoints, std::optional<double> blend_radius,
                          bool keep_tool_to_surface_orientation) {
    check_input(waypoints, blend_radius);
    const std::size_t n = waypoints.size();
    if (n <= 1) {
        return Path {};
    }
    // With two waypoints there is no corner, so the blend radius and the orientation flag have no
    // effect.
    if (n == 2) {
        return Path {std::make_shared<LinearPath>(waypoints[0], waypoints[1])};
    }
    const bool keep = keep_tool_to_surface_orientation;
    const double r = blend_radius ? *blend_radius : default_blend_radius(waypoints);

    Path path;
    Eigen::Vector3d offset = Eigen::Vector3d::Zero();
    // With the tool turning along the arcs, the leg after an arc starts from the turned rotation,
    // so that the tool's rotation has no step where the arc meets the leg.
    bool after_arc = false;
    const auto leg_start = [&](std::size_t i) {
        const Frame start = moved(offset, waypoints[i]);
        return keep && after_arc ? with_rotation(start, end_rotation(path)) : start;
    };

    for (std::size_t i = 0; i + 2 < n; ++i) {
        const Eigen::Vector3d corner = waypoints[i + 1].translation();
        Eigen::Vector3d d1 = corner - waypoints[i].translation();
        Eigen::Vector3d d2 = waypoints[i + 2].translation() - corner;
        const double l1 = d1.norm();
        const double l2 = d2.norm();
        if (l1 > 0) {
            d1 /= l1;
        }
        if (l2 > 0) {
            d2 /= l2;
        }

        // Catches straight runs, reversals and repeated waypoints, whose direction stays zero. It
        // also keeps alpha below away from pi, where the tangent of its half grows without bound.
        if (d1.cross(d2).norm() < 1e-6) {
            path += Path {std::make_shared<LinearPath>(leg_start(i), waypoints[i + 1])};
            offset.setZero();
            after_arc = false;
            continue;
        }

        // alpha is the turn, near 0 for almost straight on. For a right-angle turn tan(alpha / 2)
        // is 1, so with r = 0.2 and legs of length 1 the arc starts and ends 0.2 from the corner.
        const double alpha = std::acos(d1.dot(d2));
        const double d = std::min({0.5 * l1, 0.5 * l2, r * std::tan(alpha / 2)});
        Eigen::Vector3d bisector = d2 - d1;
        if (bisector.norm() > 0) {
            bisector /= bisector.norm();
        }
        const Eigen::Vector3d center = corner + r * bisector / std::cos(alpha / 2);

        Frame start = moved(offset, waypoints[i]);
        Frame arc_start = moved(-d * d1, waypoints[i + 1]);
        const Frame arc_end = moved(d * d2, waypoints[i + 1]);
        if (keep) {
            // No segment exists yet on the first pass, so the rotation comes from the first
            // waypoint instead of the path's end.
            if (i == 0) {
                arc_start = with_rotation(arc_start, waypoints[0].linear());
            } else {
                const Eigen::Matrix3d rotation = end_rotation(path);
                start = with_rotation(start, rotation);
                arc_start = with_rotation(arc_start, rotation);
            }
        }

        path += Path {std::make_shared<LinearPath>(start, arc_start)};
        path += Path {std::make_shared<CircularPath>(arc_start, arc_end,
                                                     std::array<double, 3> {center.x(), center.y(), center.z()}, keep)};
        // Measured from waypoint i + 1, which is waypoint i of the next pass.
        offset = d * d2;
        after_arc = true;
    }
    path += Path {std::make_shared<LinearPath>(leg_start(n - 2), waypoints[n - 1])};
    return path;
}

}  // namespace orvalt
