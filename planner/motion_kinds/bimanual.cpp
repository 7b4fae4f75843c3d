#include <orvalt/planner/planner.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/log.hpp>
#include <orvalt/core/obstacle.hpp>
#include <orvalt/core/utils.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/bimanual_motion.hpp>
#include <orvalt/motions/point_resolution.hpp>
#include <orvalt/planner/sections/linear_section.hpp>
#include <orvalt/robots/dual_arm.hpp>

#include "../joint_value_checks.hpp"
#include "../motion_robots.hpp"
#include "../plan_timing.hpp"
#include "../trajectory_checks.hpp"
#include "bimanual_coordination.hpp"
#include "bimanual_points.hpp"

namespace orvalt {

namespace {

using detail::arm_slice_of;
using detail::bimanual_error;
using detail::bimanual_point_fault;

void write_arm_slice(std::vector<double>& values, std::size_t offset, const std::vector<double>& part) {
    if (values.size() < offset + part.size()) {
        values.resize(offset + part.size(), 0.0);
    }
    std::copy(part.begin(), part.end(), values.begin() + static_cast<std::ptrdiff_t>(offset));
}

//! One arm standing still at its slice of the waypoint.
Trajectory standing_arm(const Waypoint& waypoint, std::size_t offset, std::size_t count) {
    Trajectory trajectory(count);
    trajectory.times = {0.0};
    trajectory.positions = {arm_slice_of(waypoint.position, offset, count)};
    trajectory.velocities = {arm_slice_of(waypoint.velocity, offset, count)};
    trajectory.accelerations = {arm_slice_of(waypoint.acceleration, offset, count)};
    return trajectory;
}

//! Whether a section hands the rest of the motion a moving state at its far end.
template <bool Retraction>
bool hands_on_motion(const Trajectory& section) {
    if (section.positions.empty()) {
        return false;
    }
    const State joint = Retraction ? section.back() : section.front();
    return std::any_of(joint.velocity.begin(), joint.velocity.end(), [](double v) { return v != 0.0; });
}

//! One arm's section, planned from its slice of the waypoint.
template <bool Retraction>
std::expected<Trajectory, PlanningError> plan_arm_section(const std::shared_ptr<RobotArm>& arm,
                                                          const std::shared_ptr<Environment>& environment,
                                                          const LinearSection& section, const Waypoint& waypoint,
                                                          std::size_t offset, double delta_time) {
    return motion::plan_linear_section<Retraction>(
        arm, environment, section, arm_slice_of(waypoint.position, offset, arm->get_degrees_of_freedom()), delta_time);
}

//! An arm without a section stands still while the other arm's runs, so it must start (before a
//! retraction) or end (after an approach) at rest: held while it reports a speed, it would stop
//! dead and start again. The refusal for an arm that does not; nothing for one at rest.
template <bool Retraction>
std::optional<PlanningError> standing_arm_moves(const RobotArm& arm, const Waypoint& waypoint, std::size_t offset) {
    const std::size_t count = arm.get_degrees_of_freedom();
    for (const auto* values : {&waypoint.velocity, &waypoint.acceleration}) {
        const auto slice = arm_slice_of(*values, offset, count);
        if (std::any_of(slice.begin(), slice.end(), [](double value) { return value != 0.0; })) {
            const std::string which = Retraction ? "starts" : "ends";
            const std::string section = Retraction ? "linear retraction" : "linear approach";
            return bimanual_error(PlanningError::NotSupported,
                                  "The arm '" + arm.name + "' " + which + " with the velocity [" +
                                      join(arm_slice_of(waypoint.velocity, offset, count), 4) +
                                      "] and the acceleration [" +
                                      join(arm_slice_of(waypoint.acceleration, offset, count), 4) + "], but has no " +
                                      section + ": it cannot stand still while the other arm's " + section +
                                      " runs. Give it a state at rest there, or a " + section + " of its own.");
        }
    }
    return std::nullopt;
}

//! The arms' sections of a retraction (from the start) or an approach (to the goal), joined side by
//! side; the waypoint's slices move to where the sections meet the point-to-point motion.
//!
//! Joined, both sections start together and the shorter one then holds its last sample until the
//! longer one ends. An approach's last sample is at rest, so holding it is standing still; a
//! retraction that hands on speed would instead report that speed while its positions stand. Such
//! a retraction, shorter than the other arm's, is planned again at rest: then every arm's samples
//! agree with its velocities, and the point-to-point motion starts each arm from what it last did.
//! At rest it may become the longer one, so the other arm's is looked at again.
template <bool Retraction>
std::expected<std::optional<Trajectory>, PlanningError> plan_sections(const robots::DualArm& robot,
                                                                      const std::shared_ptr<Environment>& environment,
                                                                      const MultiRobotLinearSection& sections,
                                                                      Waypoint& waypoint, double delta_time) {
    const std::size_t nl = robot.left->get_degrees_of_freedom();
    const std::size_t nr = robot.right->get_degrees_of_freedom();
    const std::array<std::shared_ptr<RobotArm>, 2> arms {robot.left, robot.right};
    const std::array<std::size_t, 2> offsets {0, nl};
    std::array<std::optional<Trajectory>, 2> planned;
    std::array<const LinearSection*, 2> asked {nullptr, nullptr};
    std::array<LinearSection, 2> replanned;
    for (const auto& [name, section] : sections) {
        for (std::size_t side = 0; side < 2; ++side) {
            if (name != arms[side]->name) {
                continue;
            }
            auto trajectory =
                plan_arm_section<Retraction>(arms[side], environment, section, waypoint, offsets[side], delta_time);
            if (!trajectory) {
                return std::unexpected(trajectory.error());
            }
            planned[side] = std::move(*trajectory);
            asked[side] = &section;
        }
    }
    if (!planned[0] && !planned[1]) {
        return std::optional<Trajectory> {};
    }
    for (std::size_t side = 0; side < 2; ++side) {
        if (!planned[side]) {
            if (auto moving = standing_arm_moves<Retraction>(*arms[side], waypoint, offsets[side])) {
                return std::unexpected(*moving);
            }
        }
    }
    for (bool changed = Retraction; changed;) {
        changed = false;
        const double longest =
            std::max(planned[0] ? planned[0]->duration : 0.0, planned[1] ? planned[1]->duration : 0.0);
        for (std::size_t side = 0; side < 2; ++side) {
            // A section planned at rest ends at rest, whatever rounding its last velocity shows.
            if (!planned[side] || !asked[side]->smooth_transition || !(planned[side]->duration < longest) ||
                !hands_on_motion<Retraction>(*planned[side])) {
                continue;
            }
            LinearSection at_rest = *asked[side];
            at_rest.smooth_transition = false;
            asked[side] = &(replanned[side] = at_rest);
            auto trajectory =
                plan_arm_section<Retraction>(arms[side], environment, at_rest, waypoint, offsets[side], delta_time);
            if (!trajectory) {
                return std::unexpected(trajectory.error());
            }
            planned[side] = std::move(*trajectory);
            changed = true;
        }
    }
    for (std::size_t side = 0; side < 2; ++side) {
        if (planned[side]) {
            const State joint = Retraction ? planned[side]->back() : planned[side]->front();
            write_arm_slice(waypoint.position, offsets[side], joint.position);
            write_arm_slice(waypoint.velocity, offsets[side], joint.velocity);
            write_arm_slice(waypoint.acceleration, offsets[side], joint.acceleration);
        }
    }
    Trajectory joined = planned[0] ? std::move(*planned[0]) : standing_arm(waypoint, 0, nl);
    joined.extend(planned[1] ? *planned[1] : standing_arm(waypoint, nl, nr));
    return std::optional<Trajectory> {std::move(joined)};
}

std::string bimanual_obstacle_pair(const Collision& collision) {
    const auto name = [](const Obstacle* obstacle) { return obstacle != nullptr ? obstacle->name : std::string {}; };
    return "'" + name(collision.detail.link_obstacle) + "' and '" + name(collision.detail.other_obstacle) + "'.";
}

//! An end of the motion in collision, named `which`. The environment's own check, so that a state
//! it calls free is free here too.
std::optional<PlanningError> colliding_end(Environment& environment, const std::shared_ptr<Robot>& whole,
                                           const std::string& which, const std::vector<double>& position) {
    if (!environment.check_collision(whole, position)) {
        return std::nullopt;
    }
    return bimanual_error(PlanningError::Collision, which + " at joint position [" + join(position, 4) +
                                                        "] is in collision due to obstacles " +
                                                        bimanual_obstacle_pair(*environment.collision));
}

//! The linear sections of a bimanual motion: the approach to the goal, the retraction from the start,
//! each moving its end to where it meets the point-to-point motion.
struct BimanualSections {
    std::optional<Trajectory> approach;
    std::optional<Trajectory> retraction;
};

std::expected<BimanualSections, PlanningError> plan_bimanual_sections(const robots::DualArm& robot,
                                                                      const std::shared_ptr<Environment>& environment,
                                                                      const BimanualMotion& motion,
                                                                      Waypoint& start_waypoint, Waypoint& goal_waypoint,
                                                                      double delta_time) {
    BimanualSections sections;
    if (motion.linear_approach) {
        if (motion.linear_approach->size() > 2) {
            const std::string message =
                "The number of given linear approach points for the bimanual motion is larger than 2.";
            log::debug("planner", message);
            return std::unexpected(bimanual_error(PlanningError::NotSupported, message));
        }
        auto planned = plan_sections<false>(robot, environment, *motion.linear_approach, goal_waypoint, delta_time);
        if (!planned) {
            return std::unexpected(planned.error());
        }
        sections.approach = std::move(*planned);
    }
    if (motion.linear_retraction) {
        if (motion.linear_retraction->size() > 2) {
            return std::unexpected(
                bimanual_error(PlanningError::NotSupported,
                               "The number of given linear retraction points for the bimanual motion is more than 2."));
        }
        auto planned = plan_sections<true>(robot, environment, *motion.linear_retraction, start_waypoint, delta_time);
        if (!planned) {
            return std::unexpected(planned.error());
        }
        sections.retraction = std::move(*planned);
    }
    return sections;
}

//! The motion's start and goal resolved to joint states of the whole robot: within its limits,
//! and free where no linear section leaves or reaches them.
std::expected<std::pair<Waypoint, Waypoint>, PlanningError> resolve_bimanual_ends(Environment& environment,
                                                                                  const BimanualMotion& motion,
                                                                                  const std::shared_ptr<Robot>& whole) {
    Waypoint start_waypoint;
    Waypoint goal_waypoint;
    const auto distance = [](const std::shared_ptr<RobotArm>&, const std::vector<double>& a,
                             const std::vector<double>& b) {
        double sum = 0.0;
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
            sum += (a[i] - b[i]) * (a[i] - b[i]);
        }
        return sum;
    };
    const auto validity = [&environment](bool has_section) {
        return [&environment, has_section](const std::shared_ptr<Robot>& r, const std::vector<double>& q,
                                           CollisionDetail& detail) {
            return has_section || !environment.check_collision(r, q, detail);
        };
    };
    // A start or goal without a valid solution leaves the waypoints short: the resolution's own
    // error ends the plan.
    const PlanningError resolved = PointImpl::get_start_goal_waypoints(
        Point {motion.start}, Point {motion.goal}, start_waypoint, goal_waypoint, whole, distance,
        validity(motion.linear_retraction.has_value()), validity(motion.linear_approach.has_value()));
    if (resolved.code <= 0) {
        return std::unexpected(resolved);
    }
    if (auto error = detail::state_beyond_limits(start_waypoint, *whole, "Start")) {
        return std::unexpected(*error);
    }
    // Joint ends are taken as given by the resolution; the ends that no section leaves or reaches
    // must be free, as for a point-to-point motion.
    if (!motion.linear_retraction) {
        if (auto error = colliding_end(environment, whole, "Start state", start_waypoint.position)) {
            return std::unexpected(*error);
        }
    }
    if (!motion.linear_approach) {
        if (auto error = colliding_end(environment, whole, "Goal state", goal_waypoint.position)) {
            return std::unexpected(*error);
        }
    }
    return std::pair {std::move(start_waypoint), std::move(goal_waypoint)};
}

//! The far end of a linear section in collision: the point-to-point part would run from or to it.
std::optional<PlanningError> colliding_far_end(Environment& environment, const BimanualMotion& motion,
                                               const std::shared_ptr<Robot>& whole, const Waypoint& start,
                                               const Waypoint& goal) {
    std::optional<PlanningError> error;
    if (motion.linear_retraction) {
        error = colliding_end(environment, whole, "The far end of the linear retraction", start.position);
    }
    if (!error && motion.linear_approach) {
        error = colliding_end(environment, whole, "The far end of the linear approach", goal.position);
    }
    return error;
}

//! The motion's waypoints resolved to joint states of the whole robot from the start, each given
//! for both arms and free.
std::expected<std::vector<Point>, PlanningError> resolve_bimanual_waypoints(
    Environment& environment, const BimanualMotion& motion, const std::shared_ptr<robots::DualArm>& robot,
    const Waypoint& start) {
    const std::shared_ptr<Robot> whole = robot;
    std::vector<Point> waypoints;
    const std::string waypoint_message =
        "A waypoint was not specified for both arms or there is no inverse kinematics solution.";
    for (const auto& point : motion.waypoints) {
        if (!point.contains(robot->left->name) || !point.contains(robot->right->name)) {
            return std::unexpected(bimanual_error(PlanningError::InverseKinematics, waypoint_message));
        }
        Waypoint resolved;
        if (!PointImpl::get_waypoint_in_joint_space(Point {point}, whole, start.position, resolved)) {
            return std::unexpected(bimanual_error(PlanningError::InverseKinematics, waypoint_message));
        }
        // The environment's own check, so that a state it calls free is free here too.
        if (environment.check_collision(whole, resolved.position)) {
            return std::unexpected(
                bimanual_error(PlanningError::Collision, "An intermediate waypoint is in collision."));
        }
        waypoints.emplace_back(resolved);
    }
    return waypoints;
}

}  // namespace

std::expected<Trajectory, PlanningError> Planner::plan(const BimanualMotion& motion) {
    const detail::EnvironmentCall call(*environment);
    const auto t0 = std::chrono::steady_clock::now();
    if (motion.start.size() > 2 || motion.goal.size() > 2) {
        return std::unexpected(
            bimanual_error(PlanningError::NotSupported,
                           "The number of given start or goal points for the bimanual motion is more than 2."));
    }
    if (motion.goal.empty()) {
        return std::unexpected(
            bimanual_error(PlanningError::NotSupported,
                           "The bimanual motion is undefined since the number of given goal points is 0."));
    }
    if (!motion.robot) {
        throw OrvaltError("planner", "The bimanual motion '" + motion.name + "' has no dual-arm robot to plan for.");
    }
    // Points name the arms as they were named when the motion was built.
    if (const auto current = detail::with_current_arm_names(*environment, motion)) {
        return plan(*current);
    }
    auto binding = detail::bind_motion(*environment, motion.robot, motion.caller_robot);
    const auto robot = std::dynamic_pointer_cast<robots::DualArm>(binding.robot);
    if (auto fault = bimanual_point_fault(motion)) {
        return std::unexpected(*fault);
    }
    const std::shared_ptr<Robot> whole = robot;
    auto& collision = *environment->collision;
    auto stand_in = collision.stand_in(whole, binding.arms);

    auto ends = resolve_bimanual_ends(*environment, motion, whole);
    if (!ends) {
        return std::unexpected(ends.error());
    }
    auto& [start_waypoint, goal_waypoint] = *ends;
    collision.update_joint_position(whole, start_waypoint.position);
    // The sections move the ends to where the middle part meets them; the motion ends at this one.
    const std::vector<double> goal = goal_waypoint.position;

    auto sections = plan_bimanual_sections(*robot, environment, motion, start_waypoint, goal_waypoint, delta_time);
    if (!sections) {
        return std::unexpected(sections.error());
    }
    auto& [approach, retraction] = *sections;
    if (auto error = colliding_far_end(*environment, motion, whole, start_waypoint, goal_waypoint)) {
        return std::unexpected(*error);
    }

    auto waypoints = resolve_bimanual_waypoints(*environment, motion, robot, start_waypoint);
    if (!waypoints) {
        return std::unexpected(waypoints.error());
    }

    Motion point_to_point(motion.name, whole, start_waypoint, goal_waypoint);
    if (!waypoints->empty()) {
        point_to_point.waypoints = std::move(*waypoints);
    }
    auto middle = plan(point_to_point);
    if (!middle) {
        log::debug("planner", "A feasible bimanual trajectory was not found.");
        last_calculation_duration = detail::elapsed_ms(t0);
        return std::unexpected(PlanningError::PathNotFound);
    }
    Trajectory result = retraction ? std::move(*retraction) : std::move(*middle);
    if (retraction) {
        result.append(*middle);
    }
    if (approach) {
        result.append(*approach);
    }

    const auto finish = [&](Trajectory& trajectory, const std::string& what) {
        last_calculation_duration = detail::elapsed_ms(t0);
        detail::close_plan(trajectory, *whole, &goal, stand_in, collision, motion.caller_robot);
        log::info("planner", what + detail::fixed6(last_calculation_duration) + " [ms].");
    };
    if (!motion.is_coordinated) {
        finish(result, "A feasible bimanual trajectory was found in ");
        return result;
    }

    auto coordinated = detail::coordinate(*this, motion, robot, std::move(result));
    if (!coordinated) {
        last_calculation_duration = detail::elapsed_ms(t0);
        return std::unexpected(coordinated.error());
    }
    finish(*coordinated, "A feasible coordinated bimanual trajectory was found in ");
    return coordinated;
}

}  // namespace orvalt
