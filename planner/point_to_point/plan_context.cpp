/*
 * Answers the questions a plan's stages ask about a candidate profile or joint position, and turns
 * the answers into the `Ending` that closes the plan. A candidate goes through
 * `PlanContext::verify`, whose nested result `verified_ending` reads as a solution, a sampling
 * error or a reason to look on. `record` then consumes the ending, writing to the planner that the
 * context refers to. The context's methods are const, yet they work on the collision world shared
 * through the planner's environment.
 */
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include <orvalt/core/log.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/planner/telemetry.hpp>  // the plan's last stage records it
#include <orvalt/planner/sections/speed_limit.hpp>
#include <orvalt/robots/robot.hpp>

#include "../joint_value_checks.hpp"
#include "plan_context.hpp"

namespace orvalt::detail {

double PlanContext::elapsed_ms() const { return detail::elapsed_ms(t0); }

bool PlanContext::collides(const mirvek::Trajectory& profile) const {
    if (motion.ignore_collisions) {
        return false;
    }
    // At the world's time step, which a trainer sets on the world it trains in for every check.
    auto& collision = *planner.environment->collision;
    // The time step is read anew on each call, so a changed world setting applies from the next
    // check on.
    const TrajectoryQuery query {.time_step = collision.time_step, .order = SampleOrder::InOrder};
    return collision.check(robot, profile, query, planner.dynamic_robot_trajectories).collides;
}

// The two layers of the result differ: an error in the outer one means that sampling failed, while
// an empty optional means that a trajectory was sampled and rejected.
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
    // The position has to be set first, since `check_state` is given only the robot and no joint
    // values.
    collision.update_joint_position(robot, position);
    return collision.check_state(robot, StateQuery {});
}

std::string fixed6(double value) {
    char text[64];
    // Six decimals of a millisecond value, so 12.5 becomes "12.500000"; a longer text than the
    // buffer holds is cut, not overrun.
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}

// False for an empty `fixed` too; a single true entry makes `polish_and_verify` skip the final
// optimisation.
bool Path::has_fixed_position() const { return std::find(fixed.begin(), fixed.end(), true) != fixed.end(); }

mirvek::InputParameter PlanContext::through(std::vector<std::vector<double>> positions) const {
    // Works on a copy, so the context's input keeps its empty intermediate positions for the next
    // path.
    mirvek::InputParameter through = input;
    through.intermediate_positions = std::move(positions);
    return through;
}

Ending solution(std::expected<Trajectory, PlanningError> sampled, const mirvek::Trajectory& profile, std::string tag,
                std::vector<std::vector<double>> positions) {
    return Ending {Ending::Record::Solution, std::move(sampled), std::move(tag), profile.duration,
                   std::move(positions)};
}

std::optional<Ending> verified_ending(std::expected<std::optional<Trajectory>, PlanningError> verified,
                                      const mirvek::Trajectory& profile, std::string tag,
                                      const std::vector<std::vector<double>>& positions) {
    if (!verified) {
        // A sampling error ends the plan as a solution that holds the error, so `record` still
        // logs it, unlike a refusal.
        return solution(std::unexpected(std::move(verified.error())), profile, std::move(tag), positions);
    }
    if (!*verified) {
        // No ending, so the caller can search on; the positions are copied only when there is one.
        return std::nullopt;
    }
    return solution(std::move(**verified), profile, std::move(tag), positions);
}

Ending not_found(std::vector<std::vector<double>> positions) {
    return Ending {
        Ending::Record::NotFound, std::unexpected(PlanningError::PathNotFound), {}, -1.0, std::move(positions)};
}

Ending refused(PlanningError error) { return Ending {Ending::Record::Nothing, std::unexpected(std::move(error))}; }

telemetry::Log telemetry_record(const PlanContext& context, const Ending& ending, double elapsed_ms) {
    const bool found = ending.result.has_value();
    // Success is judged by the result and not by the record kind: a solution with duration 2.4
    // whose sampling failed is logged with its error and duration -1.0.
    return telemetry::Log {found ? PlanningError::Success : ending.result.error(),
                           found ? ending.tag : "trajectory not found, planner",
                           context.robot,
                           context.start.position,
                           context.goal.position,
                           found ? ending.duration : -1.0,
                           elapsed_ms};
}

std::expected<Trajectory, PlanningError> record(const PlanContext& context, Ending ending) {
    // A refusal returns before the planner is touched, so the last positions and duration of an
    // earlier plan stay in place.
    if (ending.record == Ending::Record::Nothing) {
        return std::move(ending.result);
    }
    Planner& planner = context.planner;
    planner.last_intermediate_positions = std::move(ending.positions);
    // Measured once, so that the planner, the log line and the telemetry carry the same duration.
    const double elapsed = context.elapsed_ms();
    planner.last_calculation_duration = elapsed;
    if (ending.tag == "direct") {
        log::info("planner", "direct solution in " + fixed6(elapsed) + " [ms]");
    } else if (ending.tag == "NN") {
        log::info("planner", "Time-optimized solution in " + fixed6(elapsed) + " [ms]");
    } else {
        log::debug("planner", "Solution in " + fixed6(elapsed) + " [ms]");
    }
    // Must come before the result is moved out below, because the telemetry record reads the
    // result and the tag from the ending.
    planner.plan_logger->log_async(telemetry_record(context, ending, elapsed));
    return std::move(ending.result);
}

}  // namespace orvalt::detail
