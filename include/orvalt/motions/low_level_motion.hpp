#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <orvalt/motions/points.hpp>

namespace orvalt {

class Robot;

//! One jerk-limited motion through joint positions, without collision checks. The settings keep
//! the trajectory generator's numeric values, so they pass to it unchanged.
struct LowLevelMotion {
    enum class ControlInterface : std::int32_t {
        Position = 0,
        //! Ignores the current and target positions and the velocity limits.
        Velocity = 1,
    };

    enum class Synchronization : std::int32_t {
        //! Phase-synchronised when possible, else as `Time`.
        Phase = 0,
        Time = 1,
        //! Only when necessary, for example for a target velocity or acceleration.
        TimeIfNecessary = 2,
        None = 3,
    };

    enum class DurationDiscretization : std::int32_t {
        Continuous = 0,
        //! A whole number of control cycles.
        Discrete = 1,
    };

    std::string name;
    //! A clone of the robot given to the constructor.
    std::shared_ptr<Robot> robot;
    //! The robot handle the caller gave, moved to the goal after planning; never written.
    std::shared_ptr<Robot> caller_robot;
    Waypoint start;
    Waypoint goal;
    std::vector<std::vector<double>> intermediate_positions;
    //! Seconds.
    std::optional<double> minimum_duration;
    ControlInterface control_interface {ControlInterface::Position};
    Synchronization synchronization {Synchronization::Phase};
    DurationDiscretization duration_discretization {DurationDiscretization::Continuous};

    LowLevelMotion() = default;
    LowLevelMotion(const std::string& name, std::shared_ptr<Robot> robot);
    explicit LowLevelMotion(std::shared_ptr<Robot> robot);
    explicit LowLevelMotion(const std::string& name);
    LowLevelMotion(const std::string& name, std::shared_ptr<Robot> robot, const Waypoint& start, const Waypoint& goal);

    //! Exact comparison of every field but the robots and the waypoints' element data.
    bool operator!=(const LowLevelMotion& other) const;
};

void to_json(nlohmann::json& j, const LowLevelMotion& motion);
//! Reads neither "type" nor "robot"; absent settings take their defaults, an absent minimum
//! duration keeps the field.
void from_json(const nlohmann::json& j, LowLevelMotion& motion);

}  // namespace orvalt
