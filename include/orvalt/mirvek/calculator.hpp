#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "orvalt/mirvek/input_parameter.hpp"
#include "orvalt/mirvek/profile.hpp"
#include "orvalt/mirvek/trajectory.hpp"

namespace orvalt::mirvek {

//! One-section trajectories from the current state of every DoF to its target state.
class TargetCalculator {
public:
    std::vector<double> phase_jerks;
    std::vector<double> position_deltas;
    std::vector<double> candidate_durations;
    std::vector<std::size_t> candidate_order;
    std::vector<Block> blocks;
    std::vector<double> lower_velocity_limits;
    std::vector<double> lower_acceleration_limits;
    std::vector<ControlInterface> dof_control_interfaces;
    std::vector<Synchronization> dof_synchronizations;
    std::size_t degrees_of_freedom;

    explicit TargetCalculator(std::size_t dofs);

    Result calculate(const InputParameter& input, Trajectory& trajectory, double delta_time);

    bool synchronize(std::optional<double> minimum_duration, double& common_duration,
                     std::optional<std::size_t>& deciding_dof, std::vector<Profile>& profiles, bool discrete,
                     double delta_time);

    bool is_input_collinear(const InputParameter& input, const std::vector<double>& jerk_limits,
                            Profile::Direction deciding_direction, std::size_t deciding_dof);

private:
    Result minimum_time_step(const InputParameter& input, Trajectory& trajectory);
    bool phase_synchronize(const InputParameter& input, std::vector<Profile>& profiles, std::size_t deciding_dof);
};

//! Trajectories through intermediate positions.
class WaypointsCalculator {
public:
    std::size_t degrees_of_freedom;
    std::size_t max_number_of_waypoints;

    explicit WaypointsCalculator(std::size_t dofs) : WaypointsCalculator(dofs, 0) {}
    WaypointsCalculator(std::size_t dofs, std::size_t max_number_of_waypoints)
        : degrees_of_freedom(dofs), max_number_of_waypoints(max_number_of_waypoints) {}

    //! Not available yet: every request is answered with InvalidInput.
    Result calculate(const InputParameter& input, Trajectory& trajectory, double delta_time);
};

//! The two calculators and their work arrays.
class Calculator {
public:
    TargetCalculator target_calculator;
    WaypointsCalculator waypoints_calculator;

    explicit Calculator(std::size_t dofs) : target_calculator(dofs), waypoints_calculator(dofs) {}
    Calculator(std::size_t dofs, std::size_t max_number_of_waypoints)
        : target_calculator(dofs), waypoints_calculator(dofs, max_number_of_waypoints) {}

    //! Picks the calculator and tests the finished trajectory against the position bounds; no validation.
    Result calculate(const InputParameter& input, Trajectory& trajectory, double delta_time);

    static bool does_violate_position_limits(const InputParameter& input, const Trajectory& trajectory);
};

}  // namespace orvalt::mirvek
