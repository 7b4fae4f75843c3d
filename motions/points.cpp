/*
 * Builds joint and Cartesian waypoints and regions, and decides whether a point coincides with
 * another or lies inside a region. Waypoints are compared with the tolerances of
 * point_tolerances.hpp, while regions use plain inclusive bounds. A joint position meets a
 * Cartesian point or region by way of tcp_at, which needs a robot arm, and then goes through the
 * purely Cartesian overload. The waypoint constructors check their vector lengths, whereas the
 * joint region stores what it is given and looks at the sizes when it is asked.
 */
#include <orvalt/motions/points.hpp>

#include <cmath>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/robots/robot.hpp>

#include "json_checks.hpp"
#include "point_tolerances.hpp"

namespace orvalt {

namespace {

// A difference that is not a number passes, as the comparison with it is false.
bool entries_within(const std::vector<double>& a, const std::vector<double>& b) {
    // Points with different joint counts never match, and the early exit keeps b[i] in range
    // below.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Each joint is judged alone, so small deviations do not add up. 0.5 and 0.50000005 differ
        // by 5e-8 and match; 0.5 and 0.5000002 do not.
        if (std::abs(a[i] - b[i]) > joint_tolerance) {
            return false;
        }
    }
    return true;
}

// A distance that is not a number fails, as the comparison with it is false.
bool frames_within(const Frame& a, const Frame& b) {
    // Translation and rotation are each held to the limit on their own, so a frame at the right
    // place but turned too far is a different one.
    return a.translational_distance(b) < cartesian_tolerance && a.angular_distance(b) < cartesian_tolerance;
}

// Both ends belong to the range, so equal bounds still admit that one value. A value that is not a
// number is outside.
bool between(double lower, double value, double upper) { return lower <= value && value <= upper; }

bool within_bounds(const CartesianRegionBound& lower, const Eigen::Vector3d& value, const CartesianRegionBound& upper) {
    return between(lower.x, value.x(), upper.x) && between(lower.y, value.y(), upper.y) &&
           between(lower.z, value.z(), upper.z);
}

// The arm's tool centre point at the joint position, at rest.
CartesianWaypoint tcp_at(const Waypoint& waypoint, const std::shared_ptr<RobotArm>& robot) {
    // Has to come before the arm is used for the forward kinematics below.
    if (!robot) {
        throw OrvaltError("point", "A robot arm is needed to compare a joint position with a Cartesian point.");
    }
    // The joint position doubles as the reference configuration. The waypoint's own velocity and
    // acceleration are not carried over.
    return CartesianWaypoint(robot->calculate_tcp(waypoint.position), waypoint.position);
}

}  // namespace

// Waypoint(3) is three joints at zero, while Waypoint{3} picks the list constructor below and is
// one joint at 3.0.
Waypoint::Waypoint(std::size_t dofs) : position(dofs, 0.0), velocity(dofs, 0.0), acceleration(dofs, 0.0) {}

Waypoint::Waypoint(std::initializer_list<double> data) : Waypoint(std::vector<double>(data)) {}

// Inside the initializers, position names the parameter, so the sizes do not depend on the order
// in which the members are declared.
Waypoint::Waypoint(const std::vector<double>& position)
    : position(position), velocity(position.size(), 0.0), acceleration(position.size(), 0.0) {}

// The reader refuses these lengths too, so a waypoint that is built can always be written and read back.
Waypoint::Waypoint(const std::vector<double>& position, const std::vector<double>& velocity)
    : position(position), velocity(velocity), acceleration(position.size(), 0.0) {
    // Seven positions with six velocities are refused here; the acceleration needs no check, as it
    // is sized from the position.
    detail::check_length(velocity, position.size(), "velocity", "position", "point");
}

Waypoint::Waypoint(const std::vector<double>& position, const std::vector<double>& velocity,
                   const std::vector<double>& acceleration)
    : position(position), velocity(velocity), acceleration(acceleration) {
    detail::check_length(velocity, position.size(), "velocity", "position", "point");
    detail::check_length(acceleration, position.size(), "acceleration", "position", "point");
}

// Velocity and acceleration count as much as position: two waypoints at the same place with
// different speeds are not the same point.
bool Waypoint::is_within(const Waypoint& other) const {
    return entries_within(position, other.position) && entries_within(velocity, other.velocity) &&
           entries_within(acceleration, other.acceleration);
}

void Waypoint::append(const Waypoint& other) {
    // Copies first, so that appending a waypoint to itself reads the vectors before they grow.
    const Waypoint tail = other;
    // All three vectors grow together, which keeps their lengths equal. Appending 7 joints to 6
    // gives 13, with the first appended joint at index 6.
    position.insert(position.end(), tail.position.begin(), tail.position.end());
    velocity.insert(velocity.end(), tail.velocity.begin(), tail.velocity.end());
    acceleration.insert(acceleration.end(), tail.acceleration.begin(), tail.acceleration.end());
}

CartesianWaypoint::CartesianWaypoint(const Frame& position, const std::optional<std::vector<double>>& reference_config)
    : position(position), reference_config(reference_config) {}

CartesianWaypoint::CartesianWaypoint(const Frame& position, const Frame& velocity,
                                     const std::optional<std::vector<double>>& reference_config)
    : position(position), velocity(velocity), reference_config(reference_config) {}

CartesianWaypoint::CartesianWaypoint(const Frame& position, const Frame& velocity, const Frame& acceleration,
                                     const std::optional<std::vector<double>>& reference_config)
    : position(position), velocity(velocity), acceleration(acceleration), reference_config(reference_config) {}

// The reference configuration is not compared, so two waypoints that differ only in it are the
// same point.
bool CartesianWaypoint::is_within(const CartesianWaypoint& other) const {
    return frames_within(position, other.position) && frames_within(velocity, other.velocity) &&
           frames_within(acceleration, other.acceleration);
}

// Throws without an arm, and compares the joint waypoint as standing still whatever velocity it
// holds.
bool CartesianWaypoint::is_within(const Waypoint& other, std::shared_ptr<RobotArm> robot) const {
    return is_within(tcp_at(other, robot));
}

// Hands the arm's answer on unchanged; a caller has to test the optional before using the joint
// position.
std::optional<std::vector<double>> inverse_kinematics(RobotArm& arm, const CartesianWaypoint& waypoint) {
    return arm.inverse_kinematics(waypoint.position, waypoint.reference_config);
}

// Fills velocity bounds with zeros, one per entry of min_position, and delegates; the next
// constructor does the same for acceleration.
Region::Region(const std::vector<double>& min_position, const std::vector<double>& max_position)
    : Region(min_position, max_position, std::vector<double>(min_position.size(), 0.0),
             std::vector<double>(min_position.size(), 0.0)) {}

Region::Region(const std::vector<double>& min_position, const std::vector<double>& max_position,
               const std::vector<double>& min_velocity, const std::vector<double>& max_velocity)
    : Region(min_position, max_position, min_velocity, max_velocity, std::vector<double>(min_position.size(), 0.0),
             std::vector<double>(min_position.size(), 0.0)) {}

Region::Region(const std::vector<double>& min_position, const std::vector<double>& max_position,
               const std::vector<double>& min_velocity, const std::vector<double>& max_velocity,
               const std::vector<double>& min_acceleration, const std::vector<double>& max_acceleration)
    : min_position(min_position), max_position(max_position), min_velocity(min_velocity), max_velocity(max_velocity),
      min_acceleration(min_acceleration), max_acceleration(max_acceleration) {}

// Looks at positions only, for as many joints as min_position has; further joints of the waypoint
// are not looked at.
bool Region::is_within(const Waypoint& other) const {
    // A joint without an upper bound, or a waypoint without the joint, cannot be shown inside.
    if (max_position.size() < min_position.size() || other.position.size() < min_position.size()) {
        return false;
    }
    for (std::size_t i = 0; i < min_position.size(); ++i) {
        const double x = other.position[i];
        // No tolerance is applied: with bounds 0.0 and 1.0, a joint at 1.0 is inside and one at
        // 1.00000001 is outside.
        if (min_position[i] > x || x > max_position[i]) {
            return false;
        }
    }
    return true;
}

// The parameter hides the member of the same name, hence the explicit this.
CartesianRegion::CartesianRegion(const Frame& origin) { this->origin = origin; }

CartesianRegion::CartesianRegion(const CartesianRegionBound& min_position, const CartesianRegionBound& max_position,
                                 const std::optional<std::vector<double>>& reference_config)
    : min_position(min_position), max_position(max_position), reference_config(reference_config) {}

CartesianRegion::CartesianRegion(const CartesianRegionBound& min_position, const CartesianRegionBound& max_position,
                                 const CartesianRegionBound& min_velocity, const CartesianRegionBound& max_velocity,
                                 const std::optional<std::vector<double>>& reference_config)
    : min_position(min_position), max_position(max_position), min_velocity(min_velocity), max_velocity(max_velocity),
      reference_config(reference_config) {}

CartesianRegion::CartesianRegion(const CartesianRegionBound& min_position, const CartesianRegionBound& max_position,
                                 const CartesianRegionBound& min_velocity, const CartesianRegionBound& max_velocity,
                                 const CartesianRegionBound& min_acceleration,
                                 const CartesianRegionBound& max_acceleration,
                                 const std::optional<std::vector<double>>& reference_config)
    : min_position(min_position), max_position(max_position), min_velocity(min_velocity), max_velocity(max_velocity),
      min_acceleration(min_acceleration), max_acceleration(max_acceleration), reference_config(reference_config) {}

bool CartesianRegion::is_within(const CartesianWaypoint& other) const {
    // Expresses the position in the region's own frame; the transpose of a rotation is its
    // inverse. With the origin at (1, 0, 0) turned 90 degrees about z, the point (1, 2, 0) becomes
    // (2, 0, 0) and is tested against the x bounds with 2.
    const Eigen::Vector3d local = origin.linear().transpose() * (other.position.translation() - origin.translation());
    // Velocity and acceleration are compared as they stand, without being turned into the region's
    // frame. Where both bounds are zero, only an exact zero is inside.
    return within_bounds(min_position, local, max_position) &&
           within_bounds(min_velocity, other.velocity.translation(), max_velocity) &&
           within_bounds(min_acceleration, other.acceleration.translation(), max_acceleration);
}

// The converted point is at rest, so velocity bounds that exclude zero turn away every joint
// waypoint.
bool CartesianRegion::is_within(const Waypoint& other, std::shared_ptr<RobotArm> robot) const {
    return is_within(tcp_at(other, robot));
}

}  // namespace orvalt
