/*
 * Times a motion given directly as joint states, a start and a goal with velocities and
 * accelerations plus optional positions between them, with no inverse kinematics involved. Vector
 * lengths are checked first, then values against the robot's limits, then those limits themselves,
 * and each failure returns before the generator is built. The intermediate positions are then
 * thinned to what the generator takes, and the resulting profile is sampled at the planner's
 * `delta_time`.
 */
#include <orvalt/planner/planner.hpp>

#include <chrono>
#include <string>

#include <orvalt/environment/environment.hpp>
#include <orvalt/planner/telemetry.hpp>  // a low-level plan is recorded like any other
#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/planner/sections/speed_limit.hpp>
#include <orvalt/robots/robot.hpp>

#include "../motion_robots.hpp"
#include "../joint_value_checks.hpp"
#include "../plan_timing.hpp"
#include "../trajectory_checks.hpp"

namespace orvalt {

namespace {

//! The generator takes at most this many intermediate positions of a low-level motion.
constexpr std::size_t low_level_max_intermediate_positions = 24;
// Every joint starts from this same threshold. It doubles after each pass, so pass k filters with
// 1e-9 * 2^(k-1): 1e-9, 2e-9, 4e-9, and about 1e-6 by the eleventh.
constexpr double low_level_first_filter_threshold = 1e-9;
constexpr std::size_t low_level_optimiser_budget = 256;

//! The first vector of the motion whose length is not the robot's, named, or nothing.
std::optional<std::string> low_level_wrongly_sized(const LowLevelMotion& motion, std::size_t dofs) {
    // The pointers refer into the motion, so nothing is copied and the list must not outlive it.
    // Its order decides which vector is named when several have a wrong length.
    const std::vector<std::pair<std::string, const std::vector<double>*>> vectors {
        {"start position", &motion.start.position},         {"start velocity", &motion.start.velocity},
        {"start acceleration", &motion.start.acceleration}, {"goal position", &motion.goal.position},
        {"goal velocity", &motion.goal.velocity},           {"goal acceleration", &motion.goal.acceleration},
    };
    for (const auto& [what, values] : vectors) {
        if (values->size() != dofs) {
            return "The low-level motion's " + what + " has " + std::to_string(values->size()) +
                   " values, but the robot has " + std::to_string(dofs) + " degrees of freedom.";
        }
    }
    // Positions are numbered from 0 in the message, so the second one is reported as "intermediate
    // position 1".
    for (std::size_t k = 0; k < motion.intermediate_positions.size(); ++k) {
        if (motion.intermediate_positions[k].size() != dofs) {
            return "The low-level motion's intermediate position " + std::to_string(k) + " has " +
                   std::to_string(motion.intermediate_positions[k].size()) + " values, but the robot has " +
                   std::to_string(dofs) + " degrees of freedom.";
        }
    }
    return std::nullopt;
}

// The generator reaches every position it is given, so one outside the robot's range would be
// driven to; non-finite values would make it fail without a word of which.
std::optional<PlanningError> invalid_low_level_state(const LowLevelMotion& motion,
                                                     const std::shared_ptr<Robot>& robot) {
    // Finiteness is tested before the limits because every ordering comparison with NaN is false,
    // so a range test built on < and > would let it pass.
    for (const auto& [point, which] : {std::pair {&motion.start, "Start"}, std::pair {&motion.goal, "Goal"}}) {
        if (auto error = detail::non_finite_joint(Point(*point), which)) {
            return error;
        }
    }
    if (auto error = detail::state_beyond_limits(motion.start, *robot, "Start")) {
        return error;
    }
    // For the goal only the position is compared with limits here, whereas the start is handed
    // over as a whole state.
    const auto min = robot->get_min_position();
    const auto max = robot->get_max_position();
    if (auto error = detail::outside_position_limits(motion.goal.position, min, max, "Goal position")) {
        return error;
    }
    for (std::size_t k = 0; k < motion.intermediate_positions.size(); ++k) {
        if (auto error = detail::outside_position_limits(motion.intermediate_positions[k], min, max,
                                                         "Intermediate position " + std::to_string(k))) {
            return error;
        }
    }
    return std::nullopt;
}

}  // namespace

std::expected<Trajectory, PlanningError> Planner::plan(const LowLevelMotion& motion) {
    const detail::EnvironmentCall call(*environment);
    // Taken before the robot is bound and the motion checked, so the reported calculation time
    // includes both.
    const auto t0 = std::chrono::steady_clock::now();
    const auto [robot, handle, arms] = detail::bind_motion(*environment, motion.robot, motion.caller_robot);

    const std::size_t dofs = robot->get_degrees_of_freedom();
    // The generator reads dofs values from every vector: a shorter one is refused here.
    if (const auto message = low_level_wrongly_sized(motion, dofs)) {
        return std::unexpected(PlanningError {PlanningError::DegreesOfFreedom.code, *message});
    }
    // Must follow the length check, so that each position has one value per joint when it is
    // compared with the robot's limits.
    if (auto error = invalid_low_level_state(motion, robot)) {
        return std::unexpected(*error);
    }
    if (auto error = detail::invalid_dynamic_limits(*robot)) {
        return std::unexpected(*error);
    }
    // The count before thinning: generator, input and profile are all sized for the full list,
    // which the filter below still reads through `input`.
    const std::size_t n = motion.intermediate_positions.size();
    mirvek::Mirvek generator(dofs, delta_time, n);
    generator.calculator.waypoints_calculator.global_iterations = low_level_optimiser_budget;
    generator.calculator.waypoints_calculator.local_iterations = low_level_optimiser_budget;
    mirvek::InputParameter input(dofs, n);
    mirvek::Trajectory profile(dofs, n);

    input.current_position = motion.start.position;
    input.current_velocity = motion.start.velocity;
    input.current_acceleration = motion.start.acceleration;
    input.target_position = motion.goal.position;
    input.target_velocity = motion.goal.velocity;
    input.target_acceleration = motion.goal.acceleration;
    // The limits come from the robot alone; the motion carries its own minimum duration but no
    // limits of its own here.
    input.max_velocity = robot->get_max_velocity();
    input.max_acceleration = robot->get_max_acceleration();
    input.max_jerk = robot->get_max_jerk();
    input.intermediate_positions = motion.intermediate_positions;
    input.minimum_duration = motion.minimum_duration;
    // These casts carry over the numeric value only, so the motion's enumerators must keep the
    // same numbers as Mirvek's. Reordering either side would still compile and select a different
    // mode.
    input.control_interface = static_cast<mirvek::ControlInterface>(motion.control_interface);
    input.synchronization = static_cast<mirvek::Synchronization>(motion.synchronization);
    input.duration_discretization = static_cast<mirvek::DurationDiscretization>(motion.duration_discretization);

    // Each pass filters the full list, with thresholds doubling until few enough positions stay.
    std::vector<double> thresholds(dofs, low_level_first_filter_threshold);
    // Starts as a copy of the full list, so with 24 positions or fewer the loop is skipped and all
    // of them reach the generator unfiltered.
    std::vector<std::vector<double>> kept = input.intermediate_positions;
    while (kept.size() > low_level_max_intermediate_positions) {
        kept = generator.filter_intermediate_positions(input, thresholds);
        for (double& threshold : thresholds) {
            threshold *= 2.0;
        }
    }
    // Assigned only after the loop, because each pass reads the list from `input`; replacing it
    // earlier would make the passes filter one another's results.
    input.intermediate_positions = std::move(kept);

    const auto result = generator.calculate(input, profile);
    if (result != mirvek::Result::Success) {
        return std::unexpected(
            PlanningError {PlanningError::Internal.code, "The low-level motion '" + motion.name +
                                                             "' cannot be timed: " + mirvek::describe(result) + "."});
    }
    auto trajectory = motion::sample_trajectory(profile, motion.name, robot, std::nullopt, delta_time);
    if (trajectory) {
        detail::settle_within_position_limits(*trajectory, *robot, &motion.goal.position);
    }

    // The cast gives null both without a caller's robot and for one that is not a single arm, and
    // then no position is written.
    if (const auto arm = std::dynamic_pointer_cast<RobotArm>(motion.caller_robot)) {
        arm->position = motion.goal.position;
    }
    environment->collision->update_joint_position(handle, motion.goal.position);
    // Stored before logging, since the log entry carries this value.
    last_calculation_duration = detail::elapsed_ms(t0);
    plan_logger->log_async(telemetry::Log {PlanningError::Success, "planner", robot, motion.start.position,
                                           motion.goal.position, profile.duration, last_calculation_duration});
    return trajectory;
}

}  // namespace orvalt
