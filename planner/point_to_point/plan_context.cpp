#include <cstdio>
#include <string>
#include <utility>

#include <orvalt/core/log.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/io/telemetry.hpp>
#include <orvalt/planner/speed_limit.hpp>
#include <orvalt/robots/robot.hpp>

#include "../joint_value_checks.hpp"
#include "plan_context.hpp"

namespace orvalt::detail {

double PlanContext::elapsed_ms() const { return detail::elapsed_ms(t0); }

bool PlanContext::collides(const mirvek::Trajectory& profile) const {
    if (motion.ignore_collisions) {
        return false;
    }
    return planner.environment->collision->check_trajectory(robot, profile, planner.dynamic_robot_trajectories);
}

std::expected<std::optional<Trajectory>, PlanningError> PlanContext::verify(const mirvek::Trajectory& profile,
                                                                            const Motion& sampling_motion) const {
    auto sampled = motion::sample_trajectory(profile, sampling_motion.name, robot,
                                             sampling_motion.cartesian_tcp_speed_cutoff, planner.delta_time);
    if (!sampled) {
        return std::unexpected(sampled.error());
    }
    // A trajectory past a joint's limit is refused like one that collides, whether or not
    // collisions are checked: the search then looks for another.
    if (leaves_position_limits(*robot, *sampled)) {
        return std::optional<Trajectory> {};
    }
    if (motion.ignore_collisions) {
        return std::optional<Trajectory> {std::move(*sampled)};
    }
    if (collides_along(*planner.environment->collision, robot, *sampled, planner.dynamic_robot_trajectories)) {
        return std::optional<Trajectory> {};
    }
    return std::optional<Trajectory> {std::move(*sampled)};
}

bool PlanContext::collides(const std::vector<double>& position) const {
    if (motion.ignore_collisions) {
        return false;
    }
    auto& collision = *planner.environment->collision;
    collision.update_joint_position(robot, position);
    return collision.check_state(robot);
}

std::string fixed6(double value) {
    char text[64];
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}

std::expected<Trajectory, PlanningError> finish_with_solution(PlanContext& context, const mirvek::Trajectory& profile,
                                                              std::expected<Trajectory, PlanningError> sampled,
                                                              const std::string& tag) {
    Planner& planner = context.planner;
    planner.last_intermediate_positions = context.input.intermediate_positions;
    const double elapsed = context.elapsed_ms();
    planner.last_calculation_duration = elapsed;
    if (tag == "direct") {
        log::info("planner", "direct solution in " + fixed6(elapsed) + " [ms]");
    } else if (tag == "NN") {
        log::info("planner", "Time-optimized solution in " + fixed6(elapsed) + " [ms]");
    } else {
        log::debug("planner", "Solution in " + fixed6(elapsed) + " [ms]");
    }
    planner.plan_logger->log_async(telemetry::Log {PlanningError::Success, tag, context.robot,
                                                   context.start.position, context.goal.position, profile.duration,
                                                   elapsed});
    return sampled;
}

void finish_not_found(PlanContext& context) {
    Planner& planner = context.planner;
    planner.last_intermediate_positions = context.input.intermediate_positions;
    const double elapsed = context.elapsed_ms();
    planner.last_calculation_duration = elapsed;
    log::debug("planner", "Solution in " + fixed6(elapsed) + " [ms]");
    planner.plan_logger->log_async(telemetry::Log {PlanningError::PathNotFound, "trajectory not found, planner",
                                                   context.robot, context.start.position, context.goal.position,
                                                   -1.0, elapsed});
}

}  // namespace orvalt::detail
