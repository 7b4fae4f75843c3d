#pragma once

#include <orvalt/core/cxx_standard.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvalt::mirvek {

enum class ControlInterface : std::int32_t {
    Position = 0,  //!< driven to a target position, velocity and acceleration
    Velocity = 1,  //!< driven to a target velocity and acceleration; the position is free
};

enum class Synchronization : std::int32_t {
    Phase = 0,            //!< ends with the slowest DoF, proportional to it where the inputs allow
    Time = 1,             //!< ends with the slowest DoF
    TimeIfNecessary = 2,  //!< like Time, unless the target velocity and acceleration are both zero
    None = 3,             //!< keeps its own minimum-time profile
};

enum class DurationDiscretization : std::int32_t {
    Continuous = 0,
    Discrete = 1,  //!< the synchronised duration is a whole multiple of the control cycle
};

enum class Result : std::int32_t {
    Success = 0,
    InvalidInput = -100,
    DurationTooLong = -101,
    PositionLimitsViolated = -102,
    MinimumTimeFailed = -110,
    SynchronizationFailed = -111,
};

//! What the result means, in words, with its code: "the trajectory generator ... (code -102)".
//! Every message that reports a result of the generator is made of this text.
std::string describe(Result result);

//! A request to the trajectory generator: start state, target state and limits of every DoF.
struct InputParameter {
    std::size_t degrees_of_freedom;

    ControlInterface control_interface {ControlInterface::Position};
    Synchronization synchronization {Synchronization::Time};
    DurationDiscretization duration_discretization {DurationDiscretization::Continuous};

    std::vector<double> current_position;
    std::vector<double> current_velocity;
    std::vector<double> current_acceleration;

    std::vector<double> target_position;
    std::vector<double> target_velocity;
    std::vector<double> target_acceleration;

    std::vector<double> max_velocity;
    std::vector<double> max_acceleration;
    std::vector<double> max_jerk;
    std::optional<std::vector<double>> min_velocity;
    std::optional<std::vector<double>> min_acceleration;

    std::vector<std::vector<double>> intermediate_positions;
    std::optional<std::vector<std::vector<double>>> per_section_max_velocity;
    std::optional<std::vector<std::vector<double>>> per_section_max_acceleration;
    std::optional<std::vector<std::vector<double>>> per_section_max_jerk;
    std::optional<std::vector<std::vector<double>>> per_section_min_velocity;
    std::optional<std::vector<std::vector<double>>> per_section_min_acceleration;

    std::optional<std::vector<double>> max_position;
    std::optional<std::vector<double>> min_position;

    std::vector<bool> enabled;
    std::optional<std::vector<ControlInterface>> per_dof_control_interface;
    std::optional<std::vector<Synchronization>> per_dof_synchronization;

    std::optional<double> minimum_duration;

    explicit InputParameter(std::size_t dofs)
        : degrees_of_freedom(dofs), current_position(dofs, 0.0), current_velocity(dofs, 0.0),
          current_acceleration(dofs, 0.0), target_position(dofs, 0.0), target_velocity(dofs, 0.0),
          target_acceleration(dofs, 0.0), max_velocity(dofs, 0.0), max_acceleration(dofs, 0.0), max_jerk(dofs, 0.0),
          enabled(dofs, true) {}

    InputParameter(std::size_t dofs, std::size_t max_number_of_waypoints) : InputParameter(dofs) {
        intermediate_positions.reserve(max_number_of_waypoints);
    }
};

}  // namespace orvalt::mirvek
