/*
 * Compares points and regions for equality, tests whether a configuration lies within a motion's
 * target, and picks the state a motion starts or ends in. Equality visits both variants at once
 * and demands the same kind on both sides before it compares values within tolerances. The target
 * test is looser: joint configurations are checked against Cartesian targets through the arm, but
 * Cartesian configurations are never solved for joints. get_state builds on that test whenever a
 * state is given.
 */
#include <orvalt/motions/point_resolution.hpp>

#include <cmath>
#include <type_traits>

#include <orvalt/robots/robot.hpp>

#include "point_tolerances.hpp"

namespace orvalt {

namespace {

// A joint vector is the position at rest.
Waypoint as_waypoint(const std::vector<double>& position) { return Waypoint(position); }

// Bounds have no rule of their own: a NaN bound is unequal to everything, itself included.
bool values_close(double a, double b, double tolerance) { return std::abs(a - b) <= tolerance; }

// Vectors of different length are unequal, which also keeps the loop within b. Two empty vectors
// are equal, so limits left empty on both sides match.
bool vectors_close(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!values_close(a[i], b[i], joint_tolerance)) {
            return false;
        }
    }
    return true;
}

bool bounds_close(const CartesianRegionBound& a, const CartesianRegionBound& b) {
    return values_close(a.x, b.x, cartesian_tolerance) && values_close(a.y, b.y, cartesian_tolerance) &&
           values_close(a.z, b.z, cartesian_tolerance) && values_close(a.gamma, b.gamma, cartesian_tolerance) &&
           values_close(a.alpha, b.alpha, cartesian_tolerance);
}

bool regions_equal(const Region& a, const Region& b) {
    return vectors_close(a.min_position, b.min_position) && vectors_close(a.max_position, b.max_position) &&
           vectors_close(a.min_velocity, b.min_velocity) && vectors_close(a.max_velocity, b.max_velocity) &&
           vectors_close(a.min_acceleration, b.min_acceleration) &&
           vectors_close(a.max_acceleration, b.max_acceleration);
}

// The region frame is part of the box: the position bounds are measured in it.
bool regions_equal(const CartesianRegion& a, const CartesianRegion& b) {
    // Both the offset and the rotation between the origins must be small: equal bounds around
    // differently turned frames describe different boxes.
    return a.origin.translational_distance(b.origin) < cartesian_tolerance &&
           a.origin.angular_distance(b.origin) < cartesian_tolerance && bounds_close(a.min_position, b.min_position) &&
           bounds_close(a.max_position, b.max_position) && bounds_close(a.min_velocity, b.min_velocity) &&
           bounds_close(a.max_velocity, b.max_velocity) && bounds_close(a.min_acceleration, b.min_acceleration) &&
           bounds_close(a.max_acceleration, b.max_acceleration);
}

// Exact points of one kind: joint points within 1e-7, Cartesian ones within 1e-4.
template <class A, class B>
bool exact_equal(const A& a, const B& b) {
    // Different kinds are unequal even where they mean the same position: a joint vector is not
    // equal to a waypoint at rest with the same joints. The branches must be if constexpr, since
    // std::visit instantiates this for every pair of kinds, including pairs with no matching
    // is_within.
    if constexpr (!std::is_same_v<A, B>) {
        return false;
    } else if constexpr (std::is_same_v<A, std::vector<double>>) {
        return as_waypoint(a).is_within(as_waypoint(b));
    } else if constexpr (std::is_same_v<A, Waypoint> || std::is_same_v<A, CartesianWaypoint>) {
        return a.is_within(b);
    } else {
        return false;
    }
}

bool multi_robot_equal(const MultiRobotPoint& a, const MultiRobotPoint& b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Walks both maps in step, which relies on equal sets of names coming in the same order. The
    // size check above keeps j from running past its end.
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first) {
            return false;
        }
        const bool same =
            std::visit([](const auto& x, const auto& y) { return exact_equal(x, y); }, i->second, j->second);
        if (!same) {
            return false;
        }
    }
    return true;
}

// Picks the comparison by kind at compile time. Maps and regions have their own rules, and what
// remains falls through to exact_equal. Both is_equal overloads use it, though only the one taking
// PointOrRegion can reach the region branch.
template <class A, class B>
bool any_equal(const A& a, const B& b) {
    if constexpr (!std::is_same_v<A, B>) {
        return false;
    } else if constexpr (std::is_same_v<A, MultiRobotPoint>) {
        return multi_robot_equal(a, b);
    } else if constexpr (std::is_same_v<A, Region> || std::is_same_v<A, CartesianRegion>) {
        return regions_equal(a, b);
    } else {
        return exact_equal(a, b);
    }
}

// A joint config (vector or waypoint) against each target kind.
bool joint_config_within(const std::shared_ptr<Robot>& robot, const PointOrRegion& target, const Waypoint& config) {
    if (const auto* joints = std::get_if<std::vector<double>>(&target)) {
        return as_waypoint(*joints).is_within(config);
    }
    if (const auto* waypoint = std::get_if<Waypoint>(&target)) {
        return waypoint->is_within(config);
    }
    if (const auto* region = std::get_if<Region>(&target)) {
        return region->is_within(config);
    }
    // Joint targets have been handled by now, so they work with any robot or none. Cartesian
    // targets are compared through the arm and never match on a robot that is not a single arm.
    auto arm = std::dynamic_pointer_cast<RobotArm>(robot);
    if (!arm) {
        return false;
    }
    if (const auto* cartesian = std::get_if<CartesianWaypoint>(&target)) {
        return cartesian->is_within(config, arm);
    }
    if (const auto* region = std::get_if<CartesianRegion>(&target)) {
        return region->is_within(config, arm);
    }
    return false;
}

}  // namespace

// Dispatches on the kind of the configuration first, then on the target. Pairs without a rule,
// such as a Cartesian configuration against a joint target or any multi-robot configuration, give
// false rather than an error.
bool PointImpl::is_config_within(std::shared_ptr<Robot> robot, const PointOrRegion& target, const Point& config) {
    if (const auto* joints = std::get_if<std::vector<double>>(&config)) {
        return joint_config_within(robot, target, as_waypoint(*joints));
    }
    if (const auto* waypoint = std::get_if<Waypoint>(&config)) {
        return joint_config_within(robot, target, *waypoint);
    }
    if (const auto* cartesian = std::get_if<CartesianWaypoint>(&config)) {
        if (const auto* waypoint = std::get_if<CartesianWaypoint>(&target)) {
            return waypoint->is_within(*cartesian);
        }
        if (const auto* region = std::get_if<CartesianRegion>(&target)) {
            return region->is_within(*cartesian);
        }
    }
    return false;
}

bool PointImpl::is_equal(const Point& a, const Point& b) {
    return std::visit([](const auto& x, const auto& y) { return any_equal(x, y); }, a, b);
}

bool PointImpl::is_equal(const PointOrRegion& a, const PointOrRegion& b) {
    return std::visit([](const auto& x, const auto& y) { return any_equal(x, y); }, a, b);
}

// An empty result has two meanings: a given state that lies outside the motion's point or region,
// or no given state while the motion has a region, which fixes no single state.
std::optional<Point> PointImpl::get_state(std::shared_ptr<Robot> robot, const PointOrRegion& motion_point,
                                          const std::optional<Point>& given) {
    if (given) {
        // The robot can be moved from here because both ways out of this block return. A given
        // state that does not fit is not replaced by the motion's own point.
        if (is_config_within(std::move(robot), motion_point, *given)) {
            return given;
        }
        return std::nullopt;
    }
    return std::visit(
        [](const auto& point) -> std::optional<Point> {
            using T = std::decay_t<decltype(point)>;
            // The test must be made at compile time, as a region cannot be turned into a Point and
            // the other branch would not compile for it.
            if constexpr (std::is_same_v<T, Region> || std::is_same_v<T, CartesianRegion>) {
                return std::nullopt;
            } else {
                return Point(point);
            }
        },
        motion_point);
}

}  // namespace orvalt
