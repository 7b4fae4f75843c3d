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

//! State of one DoF at a section boundary.
struct KinematicState {
    double position {0.0};
    double velocity {0.0};
    double acceleration {0.0};
};

//! Limits of one DoF in one section.
struct KinematicLimits {
    double max_velocity {0.0};
    double min_velocity {0.0};
    double max_acceleration {0.0};
    double min_acceleration {0.0};
    double max_jerk {0.0};
};

//! Trajectories through intermediate positions: one synchronised section per gap between the current, the
//! intermediate and the target positions. The sections meet at the intermediate positions with a free
//! velocity and acceleration, which start at zero and are then moved to shorten the whole trajectory.
class WaypointsCalculator {
public:
    struct OptimizerState {
        std::size_t global_iteration {0};
        std::size_t local_iteration {0};
        std::vector<double> step_sizes;  //!< one per intermediate position
        double best_duration {0.0};

        void reset(double duration);
    };

    //! Gradient accumulator of the free velocity and acceleration of one DoF at one intermediate position.
    struct UnknownState {
        double velocity_gradient {0.0};
        double acceleration_gradient {0.0};
        double step_factor {1.0};
    };

    //! The DoFs' blocks in one section and the common duration chosen from them.
    struct Synchronization {
        std::size_t degrees_of_freedom {0};
        std::vector<Block> blocks;
        double duration {0.0};
        std::optional<std::size_t> deciding_dof;
        //! Which block profile of the deciding DoF lasts the duration: 0 minimum, 1 interval a, 2 interval b.
        std::size_t deciding_profile {0};

        Synchronization() = default;
        explicit Synchronization(std::size_t dofs) : degrees_of_freedom(dofs), blocks(dofs) {}

        bool synchronize();
    };

    OptimizerState optimizer_state;
    std::vector<Synchronization> synchronizations;
    std::vector<Synchronization> trial_synchronizations;
    std::vector<std::vector<KinematicState>> states;  //!< [section boundary][DoF]
    std::vector<std::vector<KinematicState>> trial_states;
    std::vector<std::vector<UnknownState>> unknowns;           //!< [intermediate position][DoF]
    std::vector<std::vector<KinematicLimits>> section_limits;  //!< [section][DoF]
    std::vector<double> step_divisors;
    std::vector<double> smoothed_divisors;
    double expected_decrease {0.0};
    std::size_t degrees_of_freedom;
    std::size_t global_iterations {96};
    std::size_t local_iterations {16};

    explicit WaypointsCalculator(std::size_t dofs);
    WaypointsCalculator(std::size_t dofs, std::size_t max_number_of_waypoints);

    //! Sizes every work array for the given number of intermediate positions.
    void resize(std::size_t number_of_waypoints);

    Result calculate(const InputParameter& input, Trajectory& trajectory, double delta_time);

    //! The same through given velocities and accelerations at the intermediate positions ([position][DoF]),
    //! without brake pre-phase and without optimisation.
    Result calculate(const InputParameter& input, const std::vector<std::vector<double>>& intermediate_velocities,
                     const std::vector<std::vector<double>>& intermediate_accelerations, Trajectory& trajectory);

    //! Writes every section's profiles for its duration and the trajectory's times.
    Result finalize(const InputParameter& input, Trajectory& trajectory);

    void global_optimization(std::vector<std::vector<Profile>>& profiles);
    bool global_line_search(std::vector<std::vector<Profile>>& profiles, std::vector<double>& step_sizes,
                            std::vector<std::vector<UnknownState>>& unknowns, double& new_duration, double duration,
                            bool& deciding_changed);
    void local_optimization(std::vector<std::vector<Profile>>& profiles);
    bool local_line_search(std::vector<std::vector<Profile>>& profiles, double& step_size, std::size_t waypoint,
                           double& new_pair_duration, double pair_duration);

private:
    std::vector<bool> enabled;  //!< of the current request
    //! [section · DoFs + DoF]: the trial block was recomputed since it last equalled the accepted one, so
    //! that accepting or discarding a step copies only the blocks that differ.
    std::vector<unsigned char> trial_block_changed;
    //! [section · DoFs + DoF]: the template profile holds a trial boundary whose block was not computed yet,
    //! because the local line search had already rejected its step; it is computed once a search needs it.
    std::vector<unsigned char> trial_block_deferred;
    //! Work lists of the local line search: the trial blocks to recompute (section offset · DoFs + DoF), and
    //! whether each DoF is among them.
    std::vector<std::size_t> pending_blocks;
    std::vector<unsigned char> dof_pending;

    //! Copies the section's blocks marked changed, and its duration and deciding profile, from one
    //! synchronisation to the other, and clears the marks.
    void copy_changed_blocks(const Synchronization& from, Synchronization& to, std::size_t section);
    void accept_trial_section(std::size_t section);
    void discard_trial_section(std::size_t section);

    Result prepare(const InputParameter& input, Trajectory& trajectory, std::size_t number_of_waypoints);
    Result synchronize_sections(const InputParameter& input, Trajectory& trajectory);
    void set_trial_state(std::size_t waypoint, std::size_t dof, double step);
    bool evaluate_trial_section(std::vector<std::vector<Profile>>& profiles, std::size_t section, std::size_t dof);
    bool evaluate_section(Profile& profile, std::size_t section, std::size_t dof, const KinematicState& start,
                          const KinematicState& end);
    bool resolve_deferred_block(std::vector<std::vector<Profile>>& profiles, std::size_t section, std::size_t dof);
    void defer_trial_section(std::vector<std::vector<Profile>>& profiles, std::size_t section, std::size_t dof);
    const Profile& matching_profile(const Synchronization& synchronization, std::size_t dof) const;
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
