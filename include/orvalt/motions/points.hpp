#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <orvalt/core/element.hpp>
#include <orvalt/core/frame.hpp>

namespace orvalt {

class RobotArm;

//! An exact joint-space state; velocity and acceleration have as many entries as the position.
class Waypoint : public Element {
public:
    std::vector<double> position;
    std::vector<double> velocity;
    std::vector<double> acceleration;

    Waypoint() = default;
    //! dofs zeros in each vector.
    explicit Waypoint(std::size_t dofs);
    Waypoint(std::initializer_list<double> data);
    explicit Waypoint(const std::vector<double>& position);
    //! The velocity is copied whatever its length; the acceleration is zeros like the position.
    Waypoint(const std::vector<double>& position, const std::vector<double>& velocity);
    Waypoint(const std::vector<double>& position, const std::vector<double>& velocity,
             const std::vector<double>& acceleration);

    //! Equal lengths and every entry within 1e-7; a difference that is not a number passes.
    bool is_within(const Waypoint& other) const;
    //! The other's entries follow this waypoint's, as when joining the arms of one robot.
    void append(const Waypoint& other);
};

//! A pose of the tool centre point to pass through or reach.
class CartesianWaypoint : public Element {
public:
    //! The target of the tool centre point.
    Frame position {Frame::Identity()};
    //! Its translation is the linear velocity; the identity stands for zero velocity.
    Frame velocity {Frame::Identity()};
    //! Its translation is the linear acceleration; the identity stands for zero acceleration.
    Frame acceleration {Frame::Identity()};
    //! The joint position the inverse kinematics should stay near; absent for the default one.
    std::optional<std::vector<double>> reference_config;

    CartesianWaypoint() = default;
    explicit CartesianWaypoint(const Frame& position,
                               const std::optional<std::vector<double>>& reference_config = std::nullopt);
    CartesianWaypoint(const Frame& position, const Frame& velocity,
                      const std::optional<std::vector<double>>& reference_config = std::nullopt);
    CartesianWaypoint(const Frame& position, const Frame& velocity, const Frame& acceleration,
                      const std::optional<std::vector<double>>& reference_config = std::nullopt);

    //! Position, velocity and acceleration frames each closer than 1e-4 in distance and angle.
    bool is_within(const CartesianWaypoint& other) const;
    //! Whether the arm's tool centre point at the other's position, at rest, equals this waypoint.
    //! Leaves the arm posed at that position.
    bool is_within(const Waypoint& other, std::shared_ptr<RobotArm> robot) const;
};

//! The arm's inverse kinematics for the waypoint's position, near its reference_config (without
//! one, the middle of the position limits); empty when the pose cannot be reached.
std::optional<std::vector<double>> inverse_kinematics(RobotArm& arm, const CartesianWaypoint& waypoint);

//! A joint-space box; both bounds belong to it. Only the position bounds take part in `is_within`.
class Region : public Element {
public:
    std::vector<double> min_position;
    std::vector<double> max_position;
    std::vector<double> min_velocity;
    std::vector<double> max_velocity;
    std::vector<double> min_acceleration;
    std::vector<double> max_acceleration;

    Region() = default;
    Region(const std::vector<double>& min_position, const std::vector<double>& max_position);
    Region(const std::vector<double>& min_position, const std::vector<double>& max_position,
           const std::vector<double>& min_velocity, const std::vector<double>& max_velocity);
    Region(const std::vector<double>& min_position, const std::vector<double>& max_position,
           const std::vector<double>& min_velocity, const std::vector<double>& max_velocity,
           const std::vector<double>& min_acceleration, const std::vector<double>& max_acceleration);

    //! Whether every bounded joint of the other's position lies within its bounds.
    bool is_within(const Waypoint& other) const;
};

//! One corner of a Cartesian box; `gamma` and `alpha` are stored but limit nothing.
struct CartesianRegionBound {
    double x {0.0};
    double y {0.0};
    double z {0.0};
    double gamma {0.0};
    double alpha {0.0};
};

//! A box around the tool centre point: the position bounds in the region frame (the element
//! origin), the velocity and acceleration bounds on the world axes.
class CartesianRegion : public Element {
public:
    CartesianRegionBound min_position;
    CartesianRegionBound max_position;
    CartesianRegionBound min_velocity;
    CartesianRegionBound max_velocity;
    CartesianRegionBound min_acceleration;
    CartesianRegionBound max_acceleration;
    std::optional<std::vector<double>> reference_config;

    CartesianRegion() = default;
    explicit CartesianRegion(const Frame& origin);
    CartesianRegion(const CartesianRegionBound& min_position, const CartesianRegionBound& max_position,
                    const std::optional<std::vector<double>>& reference_config = std::nullopt);
    CartesianRegion(const CartesianRegionBound& min_position, const CartesianRegionBound& max_position,
                    const CartesianRegionBound& min_velocity, const CartesianRegionBound& max_velocity,
                    const std::optional<std::vector<double>>& reference_config = std::nullopt);
    CartesianRegion(const CartesianRegionBound& min_position, const CartesianRegionBound& max_position,
                    const CartesianRegionBound& min_velocity, const CartesianRegionBound& max_velocity,
                    const CartesianRegionBound& min_acceleration, const CartesianRegionBound& max_acceleration,
                    const std::optional<std::vector<double>>& reference_config = std::nullopt);

    bool is_within(const CartesianWaypoint& other) const;
    //! Whether the arm's tool centre point at the other's position, at rest, lies in the box.
    //! Leaves the arm posed at that position.
    bool is_within(const Waypoint& other, std::shared_ptr<RobotArm> robot) const;
};

namespace points {

//! One point per robot or arm name, in name order.
template <class... Types>
class RobotMap : public std::map<std::string, std::variant<Types...>> {
public:
    using std::map<std::string, std::variant<Types...>>::map;
};

}  // namespace points

using MultiRobotPoint = points::RobotMap<std::vector<double>, Waypoint, CartesianWaypoint>;

//! An exact point; a plain joint vector means that position at rest.
using Point = std::variant<std::vector<double>, Waypoint, CartesianWaypoint, MultiRobotPoint>;
using PointOrRegion =
    std::variant<std::vector<double>, Waypoint, CartesianWaypoint, MultiRobotPoint, Region, CartesianRegion>;

// The readers refuse vectors of mismatched lengths and non-finite numbers with `OrvaltError`
// (topic "point"); missing keys and wrong types raise the JSON library's errors.
void to_json(nlohmann::json& j, const Waypoint& waypoint);
void from_json(const nlohmann::json& j, Waypoint& waypoint);
void to_json(nlohmann::json& j, const CartesianWaypoint& waypoint);
void from_json(const nlohmann::json& j, CartesianWaypoint& waypoint);
void to_json(nlohmann::json& j, const Region& region);
void from_json(const nlohmann::json& j, Region& region);
void from_json(const nlohmann::json& j, CartesianRegionBound& bound);
void to_json(nlohmann::json& j, const CartesianRegion& region);
void from_json(const nlohmann::json& j, CartesianRegion& region);
void to_json(nlohmann::json& j, const MultiRobotPoint& point);
void from_json(const nlohmann::json& j, MultiRobotPoint& point);
//! The variant forms carry "type", "space" (not for a multi-robot point) and "class" keys; a
//! reader whose discriminators match no kind leaves its target unchanged.
void to_json(nlohmann::json& j, const Point& point);
void from_json(const nlohmann::json& j, Point& point);
void to_json(nlohmann::json& j, const PointOrRegion& point);
void from_json(const nlohmann::json& j, PointOrRegion& point);

}  // namespace orvalt
