/*
 * Finds the path from which the search starts, in two stages. The first asks stored policies for
 * intermediate positions; it gives a path or nothing, or leaves through the unexpected side with a
 * refusal or a verified quick answer. The second builds a path from the caller's initial
 * waypoints, from the waypoints to pass through, or from a sampling search, with two points on the
 * straight line as the last resort. Each path carries one `fixed` flag per position, false where
 * the search may move or remove it.
 */
#include <string>
#include <utility>
#include <variant>

#include <orvalt/core/log.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/motions/point_resolution.hpp>
#include <orvalt/robots/robot.hpp>
#include <orvalt/sampling/policy.hpp>
#include <orvalt/sampling/rrt_star.hpp>

#include "../joint_value_checks.hpp"
#include "plan_context.hpp"
#include "stages.hpp"

namespace orvalt::detail {

namespace {

//! Why a policy's intermediate positions cannot make a path for the robot: a position of the wrong
//! size, with a value that is not finite, or outside the joint limits; nothing when all can.
std::optional<std::string> policy_position_problem(const PlanContext& context,
                                                   const std::vector<std::vector<double>>& positions) {
    const auto min = context.robot->get_min_position();
    const auto max = context.robot->get_max_position();
    // Returns at the first problem found. An empty list has none, so a proposal without
    // intermediate positions passes as a direct path.
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const auto& position = positions[i];
        const std::string what = "its intermediate position " + std::to_string(i);
        if (position.size() != context.dofs) {
            return what + " has " + std::to_string(position.size()) + " values, but the robot has " +
                   std::to_string(context.dofs) + " degrees of freedom.";
        }
        // A NaN compares false with both limits, so finiteness is tested apart and before the
        // range.
        if (const auto error = orvalt::detail::non_finite_joint(position, what)) {
            return error->description;
        }
        if (const auto error = orvalt::detail::outside_position_limits(position, min, max, what)) {
            return error->description;
        }
    }
    return std::nullopt;
}

}  // namespace

//! Stage three: the learned policies of stored motions that match this request.
Stage<std::optional<Path>> try_policies(const PlanContext& context, const Budget& budget) {
    Planner& planner = context.planner;
    std::optional<Path> path;
    // The caller's own waypoints always stay in the path: a policy only proposes paths without.
    if (planner.policies.empty() || !context.motion.waypoints.empty()) {
        return path;
    }
    // When this is false, policies still propose paths; only the early return with a finished
    // trajectory is barred.
    const bool quick_answer_allowed = budget.allows_quick_answer();
    for (const auto& [name, policy] : planner.policies) {
        const auto stored = planner.motions.find(name);
        if (stored == planner.motions.end() || !policy) {
            continue;  // a policy without its motion is not used
        }
        const Motion* motion = std::get_if<Motion>(&stored->second);
        // A policy stored under another kind of motion refuses the request rather than being
        // skipped, and does so before the test of whether that motion covers this start and goal.
        if (motion == nullptr) {
            return std::unexpected(refused(PlanningError {
                PlanningError::NotSupported.code, "Motion '" + name + "' is not a regular point-to-point motion."}));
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
            // Reads `goal` at every index of `start`, so both must have the same size.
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
        const mirvek::InputParameter input = context.through(std::move(proposed));
        const auto& positions = input.intermediate_positions;
        // A generator of its own, sized for this policy's number of positions: the iteration
        // settings below do not reach the one with which the search times its candidates.
        mirvek::Mirvek generator(context.dofs, planner.delta_time, positions.size());
        generator.calculator.waypoints_calculator.global_iterations = 8;
        generator.calculator.waypoints_calculator.local_iterations = 8;
        mirvek::Trajectory profile(context.dofs, positions.size());
        const bool timed = static_cast<int>(generator.calculate(input, profile)) >= 0;
        // The order matters: the profile is checked for collisions only once it has been timed,
        // and not at all when a quick answer is not allowed.
        if (timed && quick_answer_allowed && !context.collides(profile)) {
            // An ending is returned as the unexpected value, so no later policy is tried. Without
            // one, the positions are still kept below as a start for the search.
            if (auto ending = verified_ending(context.verify(profile, *motion), profile, "NN", positions)) {
                return std::unexpected(std::move(*ending));
            }
        }
        log::info("planner", "Init path from policy.");
        // Reached even when the timing failed or the trajectory collides, since the search can
        // still improve the positions. It overwrites the path of an earlier policy, so the last
        // usable one in the loop's order stands.
        path = Path {positions, std::vector<bool>(positions.size(), false), PathOrigin::Policy};
    }
    return path;
}

namespace {

// Halfway between two positions, joint by joint; `b` needs at least as many values as `a`.
std::vector<double> p2p_midpoint(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> mid(a.size());
    for (std::size_t d = 0; d < a.size(); ++d) {
        mid[d] = (a[d] + b[d]) / 2.0;
    }
    return mid;
}

}  // namespace

//! Stage four: the caller's initial waypoints, the motion's waypoints with midpoints, or a
//! sample-based search; where the path came from.
Stage<Path> choose_initial_path(const PlanContext& context) {
    Planner& planner = context.planner;
    const Motion& motion = context.motion;
    Path path;
    auto& positions = path.positions;
    const auto& start = context.start.position;
    const auto& goal = context.goal.position;

    // Initial waypoints are only a first guess, so they give way to waypoints that must be passed
    // through. A list that is present but empty returns an empty path here, without falling back
    // to the sampling search.
    if (motion.initial_waypoints && motion.waypoints.empty()) {
        positions.clear();
        for (const Point& point : *motion.initial_waypoints) {
            Waypoint resolved;
            // A point that cannot be resolved is left out, so the path may have fewer positions
            // than the caller gave.
            if (!PointImpl::get_waypoint_in_joint_space(point, context.robot, start, resolved)) {
                continue;
            }
            if (resolved.position.size() != context.dofs) {
                return std::unexpected(
                    refused(PlanningError {PlanningError::DegreesOfFreedom.code,
                                           "Intermediate waypoint has different degrees of freedom (" +
                                               std::to_string(resolved.position.size()) + ") than the robot (" +
                                               std::to_string(context.dofs) + ")."}));
            }
            positions.push_back(resolved.position);
        }
        path.fixed.assign(positions.size(), false);
        path.origin = PathOrigin::InitialWaypoints;
        log::debug("planner", "Init path from user-defined input: " + std::to_string(positions.size()));
        return path;
    }

    // n waypoints become 2n + 1 positions: each waypoint is fixed, and a free midpoint on either
    // side gives the search something to move. For one joint with start 0, waypoint 1 and goal 4,
    // the positions are 0.5, 1 and 2.5, with only the middle one fixed.
    if (!context.waypoints.empty()) {
        const std::vector<double>* previous = &start;
        for (const auto& waypoint : context.waypoints) {
            positions.push_back(p2p_midpoint(*previous, waypoint));
            path.fixed.push_back(false);
            positions.push_back(waypoint);
            path.fixed.push_back(true);
            previous = &waypoint;
        }
        positions.push_back(p2p_midpoint(*previous, goal));
        path.fixed.push_back(false);
        path.origin = PathOrigin::Waypoints;
        log::debug("planner", "Init path from list of waypoints to pass through.");
        return path;
    }

    if (!motion.ignore_collisions) {
        // Declared before the search, which is given its address, so that it is destroyed after
        // it.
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
        const auto found = search.solve(start, goal);
        // Drops the first and last node, as the input carries start and goal itself: five nodes
        // give three positions, two give none. Comparing `k + 1` with the size avoids the
        // wrap-around that subtracting from an unsigned zero would bring.
        for (std::size_t k = 1; found && k + 1 < found->path.size(); ++k) {
            positions.push_back(search.sampler.joint_position(found->path[k]));
        }
    }
    // Covers ignored collisions, a search that found nothing, and a found path without inner
    // nodes. The path search perturbs only intermediate positions, so with none each candidate
    // would equal the current path. A joint going from 0 to 3 gets 1 and 2; these points are not
    // checked for collisions here.
    if (positions.empty()) {
        for (const double fraction : {1.0 / 3.0, 2.0 / 3.0}) {
            std::vector<double> point(context.dofs);
            for (std::size_t d = 0; d < context.dofs; ++d) {
                point[d] = start[d] + (goal[d] - start[d]) * fraction;
            }
            positions.push_back(std::move(point));
        }
    }
    // Nothing here has to be passed through, so every position is free. The origin is not set in
    // this branch and keeps the default of `Path`.
    path.fixed.assign(positions.size(), false);
    log::debug("planner", "Init path from sample-based planner: " + std::to_string(positions.size()));
    return path;
}

}  // namespace orvalt::detail
