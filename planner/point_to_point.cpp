#include <orvalt/planner/planner.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <variant>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/log.hpp>
#include <orvalt/core/obstacle.hpp>
#include <orvalt/core/utils.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/io/telemetry.hpp>
#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/motions/point_resolution.hpp>
#include <orvalt/planner/speed_limit.hpp>
#include <orvalt/robots/robot.hpp>
#include <orvalt/sampling/policy.hpp>
#include <orvalt/sampling/rrt_connect.hpp>
#include <orvalt/sampling/rrt_star.hpp>

#include "joint_value_checks.hpp"
#include "plan_context.hpp"
#include "search_checks.hpp"
#include "stop_at_positions.hpp"

namespace orvalt {

namespace detail {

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

}  // namespace detail

namespace {

using detail::PlanContext;

std::string p2p_obstacle_name(const Obstacle* obstacle) { return obstacle != nullptr ? obstacle->name : std::string {}; }

std::string p2p_collision_pair(const Collision& collision) {
    return "'" + p2p_obstacle_name(collision.detail.link_obstacle) + "' and '" +
           p2p_obstacle_name(collision.detail.other_obstacle) + "'. ";
}

//! Stage one: the request's sizes, the goal's limits, start and goal collisions, and the motion's
//! waypoints resolved into the plan input. An error ends the plan without telemetry.
std::optional<PlanningError> check_request(PlanContext& context) {
    const auto& robot = context.robot;
    const std::size_t dofs = context.dofs;
    const auto& start = context.start.position;
    const auto& goal = context.goal.position;
    if (start.size() != dofs) {
        return PlanningError {PlanningError::DegreesOfFreedom.code,
                              "Start waypoint has different degrees of freedom (" + std::to_string(start.size()) +
                                  ") than the robot (" + std::to_string(dofs) + ")."};
    }
    if (goal.size() != dofs) {
        return PlanningError {PlanningError::DegreesOfFreedom.code,
                              "Goal waypoint has different degrees of freedom (" + std::to_string(goal.size()) +
                                  ") than the robot (" + std::to_string(dofs) + ")."};
    }
    if (auto error = detail::invalid_dynamic_limits(*robot)) {
        return error;
    }
    const auto min = robot->get_min_position();
    const auto max = robot->get_max_position();
    // A start beyond a limit cannot be left within the limits.
    if (orvalt::detail::first_joint_outside(start, min, max)) {
        return PlanningError {PlanningError::JointLimitsExceeded.code,
                              "Start position [" + join(start, 4) + "] is outside of the robot's limits of [" +
                                  join(min, 4) + "] and [" + join(max, 4) + "]."};
    }
    if (orvalt::detail::first_joint_outside(goal, min, max)) {
        return PlanningError {PlanningError::GoalOutsideLimits.code,
                              "Goal position [" + join(goal, 4) + "] is outside of the robot's limits of [" +
                                  join(min, 4) + "] and [" + join(max, 4) + "]."};
    }
    // A motion that ignores collisions is never tested for them, its ends included.
    const auto& collision = *context.planner.environment->collision;
    if (context.collides(start)) {
        return PlanningError {PlanningError::Collision.code, "Start state at joint position [" + join(start, 4) +
                                                                 "] is in collision due to obstacles " +
                                                                 p2p_collision_pair(collision)};
    }
    if (context.collides(goal)) {
        return PlanningError {PlanningError::Collision.code, "Goal state at joint position [" + join(goal, 4) +
                                                                 "] is in collision due to obstacles " +
                                                                 p2p_collision_pair(collision)};
    }

    auto& input = context.input;
    input.current_position = start;
    input.current_velocity = context.start.velocity;
    input.current_acceleration = context.start.acceleration;
    input.target_position = goal;
    input.target_velocity = context.goal.velocity;
    input.target_acceleration = context.goal.acceleration;
    input.max_velocity = robot->get_max_velocity();
    input.max_acceleration = robot->get_max_acceleration();
    input.max_jerk = robot->get_max_jerk();
    // Every profile of the search keeps the joints within their limits, also where it swings
    // through an intermediate position that sits on one.
    detail::keep_within_position_limits(input, *robot);
    input.synchronization = mirvek::Synchronization::Phase;

    if (context.motion.waypoints.size() > 3) {
        return PlanningError {PlanningError::NotSupported.code,
                              "Currently, only up to 3 intermediate waypoints are supported."};
    }
    for (const Point& point : context.motion.waypoints) {
        Waypoint resolved;
        if (!PointImpl::get_waypoint_in_joint_space(point, robot, start, resolved)) {
            return PlanningError {PlanningError::InverseKinematics.code,
                                  "Could not find an inverse kinematics for an intermediate waypoint."};
        }
        if (resolved.position.size() != dofs) {
            return PlanningError {PlanningError::DegreesOfFreedom.code,
                                  "Intermediate waypoint has different degrees of freedom (" +
                                      std::to_string(resolved.position.size()) + ") than the robot (" +
                                      std::to_string(dofs) + ")."};
        }
        if (context.collides(resolved.position)) {
            return PlanningError {PlanningError::Collision.code, "Intermediate waypoint is in collision."};
        }
        input.intermediate_positions.push_back(resolved.position);
    }
    return std::nullopt;
}

//! Stage two: the single jerk-limited profile from start to goal, when nothing asks for more.
std::optional<std::expected<Trajectory, PlanningError>> try_direct_profile(PlanContext& context) {
    if (!(context.motion.orientation_loss_weight < std::numeric_limits<double>::epsilon()) ||
        !context.motion.waypoints.empty()) {
        return std::nullopt;
    }
    mirvek::Mirvek generator(context.dofs, context.planner.delta_time);
    mirvek::Trajectory profile(context.dofs);
    if (static_cast<int>(generator.calculate(context.input, profile)) < 0) {
        return std::nullopt;
    }
    // A direct profile that collides mostly crosses an obstacle about its middle: a few poses there
    // refuse most such profiles before the fine verification of the whole trajectory. Robots that
    // move meanwhile are left to the verification, which poses them along.
    if (!context.motion.ignore_collisions && context.planner.dynamic_robot_trajectories.empty()) {
        std::vector<double> position(context.dofs);
        for (const double fraction : {0.5, 0.25, 0.75, 0.125, 0.375, 0.625, 0.875}) {
            profile.position_at(fraction * profile.duration, position);
            if (context.collides(position)) {
                return std::nullopt;
            }
        }
    }
    auto verified = context.verify(profile, context.motion);
    if (verified && !*verified) {
        return std::nullopt;
    }
    return detail::finish_with_solution(
        context, profile,
        verified ? std::expected<Trajectory, PlanningError>(std::move(**verified)) : std::unexpected(verified.error()),
        "direct");
}

//! Why a policy's intermediate positions cannot make a path for the robot: a position of the wrong
//! size, with a value that is not finite, or outside the joint limits; nothing when all can.
std::optional<std::string> policy_position_problem(const PlanContext& context,
                                                   const std::vector<std::vector<double>>& positions) {
    const auto min = context.robot->get_min_position();
    const auto max = context.robot->get_max_position();
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const auto& position = positions[i];
        const std::string what = "its intermediate position " + std::to_string(i);
        if (position.size() != context.dofs) {
            return what + " has " + std::to_string(position.size()) + " values, but the robot has " +
                   std::to_string(context.dofs) + " degrees of freedom.";
        }
        if (const auto error = orvalt::detail::non_finite_joint(position, what)) {
            return error->description;
        }
        if (const auto error = orvalt::detail::outside_position_limits(position, min, max, what)) {
            return error->description;
        }
    }
    return std::nullopt;
}

//! What the learned policies gave: a finished plan when one answered at once, else whether one
//! gave the initial path.
struct PolicyAnswer {
    std::optional<std::expected<Trajectory, PlanningError>> finished;
    bool gave_path {false};
};

//! Stage three: the learned policies of stored motions that match this request.
PolicyAnswer try_policies(PlanContext& context) {
    Planner& planner = context.planner;
    PolicyAnswer answer;
    // The caller's own waypoints always stay in the path: a policy only proposes paths without.
    if (planner.policies.empty() || !context.motion.waypoints.empty()) {
        return answer;
    }
    const bool quick_answer_allowed =
        !planner.min_calculation_duration || *planner.min_calculation_duration < 5.0f ||
        (planner.max_calculation_duration && *planner.max_calculation_duration < 5.0f);
    for (const auto& [name, policy] : planner.policies) {
        const auto stored = planner.motions.find(name);
        if (stored == planner.motions.end() || !policy) {
            continue;  // a policy without its motion is not used
        }
        const Motion* motion = std::get_if<Motion>(&stored->second);
        if (motion == nullptr) {
            answer.finished = std::unexpected(PlanningError {
                PlanningError::NotSupported.code, "Motion '" + name + "' is not a regular point-to-point motion."});
            return answer;
        }
        if (!motion->is_within(context.robot, context.start, context.goal) || !motion->waypoints.empty()) {
            continue;
        }
        std::vector<std::vector<double>> proposed;
        if (policy->kind == Policy::Kind::StartGoalPosition) {
            const auto& start = context.start.position;
            const auto& goal = context.goal.position;
            Eigen::VectorXf start_f(static_cast<Eigen::Index>(start.size()));
            Eigen::VectorXf goal_f(static_cast<Eigen::Index>(goal.size()));
            for (std::size_t d = 0; d < start.size(); ++d) {
                start_f[static_cast<Eigen::Index>(d)] = static_cast<float>(start[d]);
                goal_f[static_cast<Eigen::Index>(d)] = static_cast<float>(goal[d]);
            }
            for (const Eigen::VectorXf& waypoint : policy->forwardDefault(start_f, goal_f)) {
                proposed.emplace_back(waypoint.begin(), waypoint.end());
            }
        }
        // A stored policy is outside input: a path through positions the robot cannot take would
        // only be timed into a trajectory beyond its limits. The search goes on as without it.
        if (const auto problem = policy_position_problem(context, proposed)) {
            log::warn("planner", "The policy of motion '" + name + "' is not used: " + *problem);
            continue;
        }
        auto& positions = context.input.intermediate_positions;
        positions = std::move(proposed);
        mirvek::Mirvek generator(context.dofs, planner.delta_time, positions.size());
        generator.calculator.waypoints_calculator.global_iterations = 8;
        generator.calculator.waypoints_calculator.local_iterations = 8;
        mirvek::Trajectory profile(context.dofs, positions.size());
        const bool timed = static_cast<int>(generator.calculate(context.input, profile)) >= 0;
        if (timed && quick_answer_allowed && !context.collides(profile)) {
            auto verified = context.verify(profile, *motion);
            if (!verified || *verified) {
                answer.finished = detail::finish_with_solution(
                    context, profile,
                    verified ? std::expected<Trajectory, PlanningError>(std::move(**verified))
                             : std::unexpected(verified.error()),
                    "NN");
                return answer;
            }
        }
        context.fixed.assign(positions.size(), false);
        log::info("planner", "Init path from policy.");
        answer.gave_path = true;
    }
    return answer;
}

std::vector<double> p2p_midpoint(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> mid(a.size());
    for (std::size_t d = 0; d < a.size(); ++d) {
        mid[d] = (a[d] + b[d]) / 2.0;
    }
    return mid;
}

//! Stage four: the caller's initial waypoints, the motion's waypoints with midpoints, or a
//! sample-based search; where the path came from.
std::expected<detail::PathOrigin, PlanningError> choose_initial_path(PlanContext& context) {
    using detail::PathOrigin;
    Planner& planner = context.planner;
    const Motion& motion = context.motion;
    auto& positions = context.input.intermediate_positions;
    const auto& start = context.start.position;
    const auto& goal = context.goal.position;

    if (motion.initial_waypoints && motion.waypoints.empty()) {
        positions.clear();
        for (const Point& point : *motion.initial_waypoints) {
            Waypoint resolved;
            if (!PointImpl::get_waypoint_in_joint_space(point, context.robot, start, resolved)) {
                continue;
            }
            if (resolved.position.size() != context.dofs) {
                return std::unexpected(PlanningError {PlanningError::DegreesOfFreedom.code,
                                                      "Intermediate waypoint has different degrees of freedom (" +
                                                          std::to_string(resolved.position.size()) +
                                                          ") than the robot (" + std::to_string(context.dofs) + ")."});
            }
            positions.push_back(resolved.position);
        }
        context.fixed.assign(positions.size(), false);
        log::debug("planner", "Init path from user-defined input: " + std::to_string(positions.size()));
        return PathOrigin::InitialWaypoints;
    }

    if (!positions.empty()) {
        const std::vector<std::vector<double>> waypoints = positions;
        positions.clear();
        context.fixed.clear();
        const std::vector<double>* previous = &start;
        for (const auto& waypoint : waypoints) {
            positions.push_back(p2p_midpoint(*previous, waypoint));
            context.fixed.push_back(false);
            positions.push_back(waypoint);
            context.fixed.push_back(true);
            previous = &waypoint;
        }
        positions.push_back(p2p_midpoint(*previous, goal));
        context.fixed.push_back(false);
        log::debug("planner", "Init path from list of waypoints to pass through.");
        return PathOrigin::Waypoints;
    }

    std::optional<sampling_based::RRTStar::Result> found;
    if (!motion.ignore_collisions) {
        sampling_based::CollisionAdapter adapter {planner.environment->collision, context.robot};
        // Seeded from the planner's generator, so that a seeded planner searches alike every time.
        const auto seed = static_cast<std::uint32_t>(planner.random_generator());
        sampling_based::RRTStar search {
            context.dofs,
            &adapter,
            sampling_based::Sampler(context.robot->get_min_position(), context.robot->get_max_position(), seed),
            static_cast<float>(planner.pre_eps_steering),
            static_cast<float>(planner.pre_eps_collision),
            static_cast<std::size_t>(planner.pre_max_steps),
            static_cast<std::size_t>(planner.pre_optimization_steps),
        };
        found = search.solve(start, goal);
    }
    positions.clear();
    if (found && found->path.size() > 2) {
        for (std::size_t k = 1; k + 1 < found->path.size(); ++k) {
            positions.emplace_back(found->path[k].begin(), found->path[k].end());
        }
    } else {
        for (const double fraction : {1.0 / 3.0, 2.0 / 3.0}) {
            std::vector<double> point(context.dofs);
            for (std::size_t d = 0; d < context.dofs; ++d) {
                point[d] = start[d] + (goal[d] - start[d]) * fraction;
            }
            positions.push_back(std::move(point));
        }
    }
    context.fixed.assign(positions.size(), false);
    log::debug("planner", "Init path from sample-based planner: " + std::to_string(positions.size()));
    return PathOrigin::Own;
}

//! The tree search's budget: extensions towards samples, for each section of the path.
constexpr std::size_t p2p_tree_search_steps = 20000;
//! Largest joint move between two collision tests of the tree search's edges [rad].
constexpr double p2p_tree_search_resolution = 0.02;
//! Largest Euclidean length of one extension of the tree search [rad].
constexpr double p2p_tree_search_range = 1.0;
//! Random shortcuts tried on the tree search's path, for each section. A path shortened further
//! hugs the obstacles, and its timed trajectory collides more often where it rounds them.
constexpr std::size_t p2p_tree_search_shortcuts = 30;

//! The clearances tried for the tree search's path, largest first.
constexpr float p2p_tree_search_margins[] = {0.01f, 0.005f, 0.002f};

//! Raises the collision world's safety margin to the largest clearance that the plan's start,
//! goal and fixed waypoints keep, for the lifetime of the object; restores it afterwards.
class TreeSearchClearance {
public:
    TreeSearchClearance(Collision& collision, PlanContext& context)
        : collision(collision), saved(collision.global_safety_margin) {
        for (const float margin : p2p_tree_search_margins) {
            if (margin <= saved) {
                return;
            }
            collision.update_global_safety_margin(margin);
            if (keeps_margin(context)) {
                return;
            }
        }
        collision.update_global_safety_margin(saved);
    }
    ~TreeSearchClearance() {
        if (raised()) {
            collision.update_global_safety_margin(saved);
        }
    }
    //! Whether the search keeps a clearance beyond the world's own margin.
    bool raised() const { return collision.global_safety_margin != saved; }
    TreeSearchClearance(const TreeSearchClearance&) = delete;
    TreeSearchClearance& operator=(const TreeSearchClearance&) = delete;

private:
    Collision& collision;
    float saved;

    bool keeps_margin(PlanContext& context) const {
        if (context.collides(context.start.position) || context.collides(context.goal.position)) {
            return false;
        }
        const auto& positions = context.input.intermediate_positions;
        for (std::size_t j = 0; j < positions.size(); ++j) {
            if (context.fixed[j] && context.collides(positions[j])) {
                return false;
            }
        }
        return true;
    }
};

//! A collision-free initial path by a bidirectional tree search, section by section between the
//! motion's fixed waypoints, which stay in the path. False, and the path unchanged, when a section
//! is not found within the budget.
bool search_tree_sections(PlanContext& context, sampling_based::RRTConnect& search) {
    auto& positions = context.input.intermediate_positions;
    std::vector<std::vector<double>> path;
    std::vector<bool> fixed;
    const std::vector<double>* from = &context.start.position;
    const auto add_section = [&](const std::vector<double>& to, bool to_is_fixed) {
        auto section = search.solve(*from, to);
        if (!section) {
            return false;
        }
        for (std::size_t k = 1; k + 1 < section->size(); ++k) {
            path.push_back(std::move((*section)[k]));
            fixed.push_back(false);
        }
        if (to_is_fixed) {
            path.push_back(to);
            fixed.push_back(true);
        }
        from = &to;
        return true;
    };
    for (std::size_t j = 0; j < positions.size(); ++j) {
        if (context.fixed[j] && !add_section(positions[j], true)) {
            return false;
        }
    }
    if (!add_section(context.goal.position, false)) {
        return false;
    }
    positions = std::move(path);
    context.fixed = std::move(fixed);
    return true;
}

//! The tree search's path, with a clearance from every obstacle where start, goal and waypoints
//! allow it, else, or when no path keeps that clearance, without.
bool search_tree_path(PlanContext& context) {
    Planner& planner = context.planner;
    sampling_based::CollisionAdapter adapter {planner.environment->collision, context.robot};
    sampling_based::RRTConnect search(adapter, static_cast<std::uint32_t>(planner.random_generator()));
    search.resolution = p2p_tree_search_resolution;
    search.range = p2p_tree_search_range;
    search.max_steps = p2p_tree_search_steps;
    search.shortcut_steps = p2p_tree_search_shortcuts;

    // The clearance: the timed trajectory only approximates the straight edges, and a path that
    // grazes an obstacle by a millimetre is more than the path search can push free among many
    // others. But a passage narrower than the clearance is only found without it, and the plan
    // can still follow the path's own edges.
    {
        const TreeSearchClearance clearance(*planner.environment->collision, context);
        const bool found = search_tree_sections(context, search);
        if (found || !clearance.raised()) {
            return found;
        }
    }
    log::debug("planner", "Tree search found no path with clearance; it searches again without.");
    return search_tree_sections(context, search);
}

//! The trajectory that stops at each position of the tree search's path, so that it follows the
//! path's straight edges, which the tree search found free; when it passes the verification of every
//! returned trajectory, the plan ends with it. None when it cannot be timed or does not pass.
std::optional<std::expected<Trajectory, PlanningError>> follow_tree_path(PlanContext& context) {
    const auto profile = detail::time_stopping_at_positions(context.input, context.dofs, context.planner.delta_time);
    if (!profile) {
        return std::nullopt;
    }
    auto verified = context.verify(*profile, context.motion);
    if (!verified) {
        return detail::finish_with_solution(context, *profile, std::unexpected(verified.error()), "planner");
    }
    if (!*verified) {
        return std::nullopt;
    }
    log::debug("planner", "The trajectory stops at each position of the tree search's path.");
    return detail::finish_with_solution(context, *profile, std::move(**verified), "planner");
}

//! The clutter rescue of a path stuck colliding: the tree search's path, searched with a limit on
//! its colliding steps, or, when the tree search finds none, the stuck path searched on. When the
//! search from the tree search's path stays stuck or finds nothing, the plan follows that path's
//! edges, stopping at each of its positions; stuck and not followed, the stuck path is searched on.
detail::Searched rescue_stuck_path(PlanContext& context, detail::PathOrigin origin, const detail::Budget& budget) {
    using detail::Budget;
    using detail::Searched;
    if (!search_tree_path(context)) {
        // The search goes on from its colliding path with the steps it had left.
        log::debug("planner", "Tree search found no path; the path search goes on.");
        return detail::search_path(context, origin,
                                   budget.after_spending(Budget::colliding_steps_before_tree_search));
    }
    log::debug("planner", "Init path from tree search: " + std::to_string(context.input.intermediate_positions.size()));
    const auto tree_path = context.input.intermediate_positions;
    const auto tree_fixed = context.fixed;
    // A timed tree path that stays stuck colliding is not searched further: the path's own edges
    // are free.
    Searched searched = detail::search_path(context, detail::PathOrigin::TreeSearch,
                                            budget.handing_back_stuck_after(Budget::colliding_steps_on_tree_path));
    if (searched.outcome == Searched::Outcome::Done) {
        return searched;
    }
    const auto searched_path = context.input.intermediate_positions;
    const auto searched_fixed = context.fixed;
    context.input.intermediate_positions = tree_path;
    context.fixed = tree_fixed;
    if (auto followed = follow_tree_path(context)) {
        return Searched {Searched::Outcome::Done, std::move(*followed)};
    }
    context.input.intermediate_positions = searched_path;
    context.fixed = searched_fixed;
    if (searched.outcome == Searched::Outcome::NotFound) {
        return searched;
    }
    // The search goes on from its colliding path with the steps it had left.
    return detail::search_path(
        context, detail::PathOrigin::TreeSearch,
        budget.after_spending(Budget::colliding_steps_before_tree_search + Budget::colliding_steps_on_tree_path));
}

//! The point-to-point plan, stage by stage.
std::expected<Trajectory, PlanningError> plan_point_to_point(PlanContext& context, const detail::Budget& budget) {
    using detail::PathOrigin;
    using detail::Searched;
    if (auto refused = check_request(context)) {
        return std::unexpected(*refused);
    }
    // Moved out: a copy of the sampled trajectory would cost as much as sampling it.
    if (auto direct = try_direct_profile(context)) {
        return std::move(*direct);
    }
    auto policy = try_policies(context);
    if (policy.finished) {
        return std::move(*policy.finished);
    }
    PathOrigin origin = PathOrigin::Policy;
    if (!policy.gave_path) {
        const auto chosen = choose_initial_path(context);
        if (!chosen) {
            return std::unexpected(chosen.error());
        }
        origin = *chosen;
    }
    // A path stuck colliding from its start is handed to the clutter rescue.
    const detail::Budget first =
        context.motion.ignore_collisions
            ? budget
            : budget.handing_back_stuck_after(detail::Budget::colliding_steps_before_tree_search);
    Searched searched = detail::search_path(context, origin, first);
    if (searched.outcome == Searched::Outcome::StuckColliding) {
        searched = rescue_stuck_path(context, origin, budget);
    }
    if (searched.outcome == Searched::Outcome::NotFound) {
        detail::finish_not_found(context);
    }
    return std::move(searched.result);
}

}  // namespace

std::expected<Trajectory, PlanningError> Planner::plan_collision_free(const Waypoint& start, const Waypoint& goal,
                                                                      const std::shared_ptr<Robot>& robot,
                                                                      const Motion& motion) {
    const auto t0 = std::chrono::steady_clock::now();
    check_parameters();
    if (!robot) {
        throw OrvaltError("planner", "Please pass a valid 'robot' to plan for.");
    }
    detail::check_dynamic_robot_trajectories(*environment, dynamic_robot_trajectories);
    // A caller may have left the collision world in other settings.
    detail::use_plan_settings(*environment->collision);

    const std::size_t dofs = robot->get_degrees_of_freedom();
    PlanContext context {*this, robot, motion, start, goal, t0, dofs, mirvek::InputParameter(dofs)};
    return plan_point_to_point(context, detail::Budget::for_plan(*this, t0));
}

}  // namespace orvalt
