#include <orvalt/planner/planner.hpp>

#include <chrono>
#include <cstdio>
#include <string>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/log.hpp>
#include <orvalt/core/obstacle.hpp>
#include <orvalt/core/utils.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/bimanual_motion.hpp>
#include <orvalt/motions/point_resolution.hpp>
#include <orvalt/planner/linear_section.hpp>
#include <orvalt/robots/dual_arm.hpp>

#include "../joint_value_checks.hpp"
#include "../motion_robots.hpp"
#include "../plan_timing.hpp"
#include "../trajectory_checks.hpp"

namespace orvalt {

namespace {

constexpr int coordination_tries = 10;
constexpr double coordination_slow_down = 0.1;

PlanningError bimanual_error(const PlanningError& kind, const std::string& message) { return {kind.code, message}; }

//! The values of one arm in a vector of both arms: the left arm's first.
std::vector<double> arm_slice_of(const std::vector<double>& values, std::size_t offset, std::size_t count) {
    if (values.size() < offset + count) {
        return std::vector<double>(count, 0.0);
    }
    return {values.begin() + static_cast<std::ptrdiff_t>(offset),
            values.begin() + static_cast<std::ptrdiff_t>(offset + count)};
}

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

//! The arms' sections of a retraction (from the start) or an approach (to the goal), joined side by
//! side; the waypoint's slices move to where the sections meet the point-to-point motion.
template <bool Retraction>
std::expected<std::optional<Trajectory>, PlanningError> plan_sections(const robots::DualArm& robot,
                                                                      const std::shared_ptr<Environment>& environment,
                                                                      const MultiRobotLinearSection& sections,
                                                                      Waypoint& waypoint, double delta_time) {
    const std::size_t nl = robot.left->get_degrees_of_freedom();
    const std::size_t nr = robot.right->get_degrees_of_freedom();
    std::optional<Trajectory> left;
    std::optional<Trajectory> right;
    for (const auto& [name, section] : sections) {
        for (const bool is_left : {true, false}) {
            const auto& arm = is_left ? robot.left : robot.right;
            if (name != arm->name) {
                continue;
            }
            const std::size_t offset = is_left ? 0 : nl;
            const std::size_t count = is_left ? nl : nr;
            auto planned = motion::plan_linear_section<Retraction>(
                arm, environment, section, arm_slice_of(waypoint.position, offset, count), delta_time);
            if (!planned) {
                return std::unexpected(planned.error());
            }
            const State joint = Retraction ? planned->back() : planned->front();
            write_arm_slice(waypoint.position, offset, joint.position);
            write_arm_slice(waypoint.velocity, offset, joint.velocity);
            write_arm_slice(waypoint.acceleration, offset, joint.acceleration);
            (is_left ? left : right) = std::move(*planned);
        }
    }
    if (!left && !right) {
        return std::optional<Trajectory> {};
    }
    Trajectory joined = left ? std::move(*left) : standing_arm(waypoint, 0, nl);
    joined.extend(right ? *right : standing_arm(waypoint, nl, nr));
    return std::optional<Trajectory> {std::move(joined)};
}

//! Entries are matched to the arms by name: two arms of one name, or an entry whose name is
//! neither arm's, would silently plan something other than what was asked.
std::optional<PlanningError> bimanual_unknown_entry(const robots::DualArm& robot, const std::string& what,
                                                    const std::vector<std::string>& names) {
    const auto& left = robot.left->name;
    const auto& right = robot.right->name;
    if (left == right) {
        return bimanual_error(PlanningError::NotSupported,
                              "Both arms of the dual-arm robot are named '" + left +
                                  "', so the points of the bimanual motion cannot tell them apart; give each arm a "
                                  "name of its own.");
    }
    for (const auto& name : names) {
        if (name != left && name != right) {
            return bimanual_error(PlanningError::NotSupported,
                                  "The " + what + " of the bimanual motion names the arm '" + name +
                                      "', which is neither arm of the dual-arm robot ('" + left + "' and '" + right +
                                      "').");
        }
    }
    return std::nullopt;
}

template <class Map>
std::vector<std::string> bimanual_keys(const Map& map) {
    std::vector<std::string> names;
    for (const auto& [name, value] : map) {
        names.push_back(name);
    }
    return names;
}

//! A joint vector or waypoint of an arm must hold one value per joint of that arm: the arms'
//! values are joined side by side and read back by position.
std::optional<PlanningError> bimanual_wrong_length(const robots::DualArm& robot, const std::string& what,
                                                   const MultiRobotPoint& point) {
    for (const bool is_left : {true, false}) {
        const auto& arm = is_left ? robot.left : robot.right;
        const auto entry = point.find(arm->name);
        if (entry == point.end()) {
            continue;
        }
        const std::size_t dofs = arm->get_degrees_of_freedom();
        const auto check = [&](const std::vector<double>& values,
                               const std::string& part) -> std::optional<PlanningError> {
            if (values.size() == dofs) {
                return std::nullopt;
            }
            return bimanual_error(PlanningError::DegreesOfFreedom,
                                  "The " + what + part + " of the arm '" + arm->name + "' [" + join(values, 4) +
                                      "] has " + std::to_string(values.size()) + " values, but the arm has " +
                                      std::to_string(dofs) + " degrees of freedom.");
        };
        std::optional<PlanningError> wrong;
        if (const auto* joints = std::get_if<std::vector<double>>(&entry->second)) {
            wrong = check(*joints, "");
        } else if (const auto* waypoint = std::get_if<Waypoint>(&entry->second)) {
            wrong = check(waypoint->position, " position");
            if (!wrong) {
                wrong = check(waypoint->velocity, " velocity");
            }
            if (!wrong) {
                wrong = check(waypoint->acceleration, " acceleration");
            }
        }
        if (wrong) {
            return wrong;
        }
    }
    return std::nullopt;
}

//! The first fault of the motion's points: an entry of an unknown arm, then one of the wrong length.
std::optional<PlanningError> bimanual_point_fault(const BimanualMotion& motion) {
    const auto& robot = *motion.robot;
    std::optional<PlanningError> fault = bimanual_unknown_entry(robot, "start", bimanual_keys(motion.start));
    if (!fault) {
        fault = bimanual_unknown_entry(robot, "goal", bimanual_keys(motion.goal));
    }
    for (std::size_t i = 0; i < motion.waypoints.size() && !fault; ++i) {
        fault = bimanual_unknown_entry(robot, "waypoint " + std::to_string(i), bimanual_keys(motion.waypoints[i]));
    }
    // Sections of more than two entries are refused by their count further on.
    if (!fault && motion.linear_retraction && motion.linear_retraction->size() <= 2) {
        fault = bimanual_unknown_entry(robot, "linear retraction", bimanual_keys(*motion.linear_retraction));
    }
    if (!fault && motion.linear_approach && motion.linear_approach->size() <= 2) {
        fault = bimanual_unknown_entry(robot, "linear approach", bimanual_keys(*motion.linear_approach));
    }
    if (!fault) {
        fault = bimanual_wrong_length(robot, "start", motion.start);
    }
    if (!fault) {
        fault = bimanual_wrong_length(robot, "goal", motion.goal);
    }
    for (std::size_t i = 0; i < motion.waypoints.size() && !fault; ++i) {
        fault = bimanual_wrong_length(robot, "waypoint " + std::to_string(i), motion.waypoints[i]);
    }
    return fault;
}

std::string bimanual_obstacle_pair(const Collision& collision) {
    const auto name = [](const Obstacle* obstacle) { return obstacle != nullptr ? obstacle->name : std::string {}; };
    return "'" + name(collision.detail.link_obstacle) + "' and '" + name(collision.detail.other_obstacle) + "'.";
}

//! Velocities and accelerations of positions-only samples, by differences of the positions: central
//! inside, one-sided at both ends.
void differentiate_positions(Trajectory& trajectory) {
    const std::size_t n = trajectory.positions.size();
    const std::size_t dofs = trajectory.degrees_of_freedom;
    trajectory.velocities.assign(n, std::vector<double>(dofs, 0.0));
    trajectory.accelerations.assign(n, std::vector<double>(dofs, 0.0));
    if (n < 2) {
        return;
    }
    const auto& q = trajectory.positions;
    const auto& t = trajectory.times;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t a = i == 0 ? 0 : i - 1;
        const std::size_t b = i + 1 == n ? n - 1 : i + 1;
        const double span = t[b] - t[a];
        for (std::size_t d = 0; d < dofs && span > 0.0; ++d) {
            trajectory.velocities[i][d] = (q[b][d] - q[a][d]) / span;
        }
    }
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const double h = (t[i + 1] - t[i - 1]) / 2.0;
        for (std::size_t d = 0; d < dofs && h > 0.0; ++d) {
            trajectory.accelerations[i][d] = (q[i + 1][d] - 2.0 * q[i][d] + q[i - 1][d]) / (h * h);
        }
    }
}

}  // namespace

std::expected<Trajectory, PlanningError> Planner::transfer_trajectory(const Trajectory& trajectory,
                                                                      const std::shared_ptr<RobotArm>& robot_from,
                                                                      const std::shared_ptr<RobotArm>& robot_to,
                                                                      const Frame& offset) {
    if (!robot_from || !robot_to) {
        throw OrvaltError("planner", "A trajectory transfer needs both arms, but one of them is missing.");
    }
    // Without a sample there is no pose to carry over, and an empty result would pass for a motion.
    if (trajectory.positions.empty()) {
        throw OrvaltError("planner", "The trajectory '" + trajectory.motion + "' to transfer from robot '" +
                                         robot_from->name + "' to robot '" + robot_to->name +
                                         "' has no samples (0 positions), so there is nothing to transfer.");
    }
    const std::size_t dofs = robot_to->get_degrees_of_freedom();
    Trajectory result(dofs);
    result.motion = trajectory.motion;
    result.duration = trajectory.duration;
    result.times = trajectory.times;
    const auto max_velocity = robot_to->get_max_velocity();
    std::vector<double> reference = robot_to->position;
    for (std::size_t i = 0; i < trajectory.positions.size(); ++i) {
        const Frame target = robot_from->calculate_tcp(trajectory.positions[i]) * offset;
        auto solution = robot_to->inverse_kinematics(target, reference);
        if (!solution) {
            return std::unexpected(PlanningError::InverseKinematics);
        }
        if (i > 0) {
            for (std::size_t j = 0; j < dofs; ++j) {
                // A trajectory that runs a joint at its limit reaches it here up to rounding.
                if (!detail::within_velocity_limits(std::abs((*solution)[j] - reference[j]) /
                                                    (max_velocity[j] * delta_time))) {
                    return std::unexpected(PlanningError::JointLimitsExceeded);
                }
            }
        }
        reference = *solution;
        result.positions.push_back(std::move(*solution));
    }
    // The follower's velocities and accelerations follow from its positions.
    differentiate_positions(result);
    return result;
}

std::expected<Trajectory, PlanningError> Planner::plan(const BimanualMotion& motion) {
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
    const auto robot = std::dynamic_pointer_cast<robots::DualArm>(
        detail::motion_robots(*environment, motion.robot, motion.caller_robot).robot);
    if (auto fault = bimanual_point_fault(motion)) {
        return std::unexpected(*fault);
    }
    const std::shared_ptr<Robot> whole = robot;
    const std::size_t nl = robot->left->get_degrees_of_freedom();
    const std::size_t nr = robot->right->get_degrees_of_freedom();
    auto& collision = *environment->collision;

    Waypoint start_waypoint;
    Waypoint goal_waypoint;
    const auto distance = [](const std::shared_ptr<RobotArm>&, const std::vector<double>& a, const std::vector<double>& b) {
        double sum = 0.0;
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
            sum += (a[i] - b[i]) * (a[i] - b[i]);
        }
        return sum;
    };
    const auto validity = [this](bool has_section) {
        return [this, has_section](const std::shared_ptr<Robot>& r, const std::vector<double>& q, CollisionDetail& detail) {
            return has_section || !environment->check_collision(r, q, detail);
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
    // The environment's own check, so that a state it calls free is free here too.
    const auto collides_at = [&](const std::vector<double>& position) {
        return environment->check_collision(whole, position);
    };
    const auto in_collision = [&](const char* which, const std::vector<double>& position) {
        return bimanual_error(PlanningError::Collision,
                              std::string(which) + " state at joint position [" + join(position, 4) +
                                  "] is in collision due to obstacles " + bimanual_obstacle_pair(collision));
    };
    if (!motion.linear_retraction && collides_at(start_waypoint.position)) {
        return std::unexpected(in_collision("Start", start_waypoint.position));
    }
    if (!motion.linear_approach && collides_at(goal_waypoint.position)) {
        return std::unexpected(in_collision("Goal", goal_waypoint.position));
    }
    collision.update_joint_position(whole, start_waypoint.position);

    std::optional<Trajectory> approach;
    if (motion.linear_approach) {
        if (motion.linear_approach->size() > 2) {
            const std::string message = "The number of given linear approach points for the bimanual motion is larger than 2.";
            log::debug("planner", message);
            return std::unexpected(bimanual_error(PlanningError::NotSupported, message));
        }
        auto planned = plan_sections<false>(*robot, environment, *motion.linear_approach, goal_waypoint, delta_time);
        if (!planned) {
            return std::unexpected(planned.error());
        }
        approach = std::move(*planned);
    }
    std::optional<Trajectory> retraction;
    if (motion.linear_retraction) {
        if (motion.linear_retraction->size() > 2) {
            return std::unexpected(bimanual_error(
                PlanningError::NotSupported,
                "The number of given linear retraction points for the bimanual motion is more than 2."));
        }
        auto planned = plan_sections<true>(*robot, environment, *motion.linear_retraction, start_waypoint, delta_time);
        if (!planned) {
            return std::unexpected(planned.error());
        }
        retraction = std::move(*planned);
    }

    std::vector<Point> waypoints;
    const std::string waypoint_message =
        "A waypoint was not specified for both arms or there is no inverse kinematics solution.";
    for (const auto& point : motion.waypoints) {
        if (!point.contains(robot->left->name) || !point.contains(robot->right->name)) {
            return std::unexpected(bimanual_error(PlanningError::InverseKinematics, waypoint_message));
        }
        Waypoint resolved;
        if (!PointImpl::get_waypoint_in_joint_space(Point {point}, whole, start_waypoint.position, resolved)) {
            return std::unexpected(bimanual_error(PlanningError::InverseKinematics, waypoint_message));
        }
        if (collides_at(resolved.position)) {
            return std::unexpected(
                bimanual_error(PlanningError::Collision, "An intermediate waypoint is in collision."));
        }
        waypoints.emplace_back(resolved);
    }

    Motion point_to_point(motion.name, whole, start_waypoint, goal_waypoint);
    if (!waypoints.empty()) {
        point_to_point.waypoints = waypoints;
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

    const auto finish = [&](const Trajectory& trajectory, const std::string& what) {
        last_calculation_duration = detail::elapsed_ms(t0);
        const auto& end = trajectory.positions.back();
        if (const auto& handle = motion.caller_robot) {
            handle->left->position = arm_slice_of(end, 0, nl);
            handle->right->position = arm_slice_of(end, nl, nr);
            collision.update_joint_position(handle, end);
        }
        log::info("planner", what + detail::fixed6(last_calculation_duration) + " [ms].");
    };
    if (!motion.is_coordinated) {
        finish(result, "A feasible bimanual trajectory was found in ");
        return result;
    }

    // The leader keeps its joint values; the follower's tool keeps its start pose relative to the
    // leader's. A leader given as another object is matched to the arm of the same name.
    const bool left_leads = !motion.leader_arm || motion.leader_arm == robot->left ||
                            (motion.leader_arm != robot->right && motion.leader_arm->name != robot->right->name);
    const auto& leader = left_leads ? robot->left : robot->right;
    const auto& follower = left_leads ? robot->right : robot->left;
    const std::size_t leader_offset = left_leads ? 0 : nl;
    const std::size_t leader_dofs = left_leads ? nl : nr;
    const std::size_t follower_offset = left_leads ? nl : 0;
    const std::size_t follower_dofs = left_leads ? nr : nl;

    const Trajectory base = result;
    double speed = 1.0;
    for (int tries_left = coordination_tries; tries_left > 0;) {
        Trajectory leading(leader_dofs);
        leading.times = result.times;
        leading.duration = result.duration;
        for (std::size_t i = 0; i < result.positions.size(); ++i) {
            leading.positions.push_back(arm_slice_of(result.positions[i], leader_offset, leader_dofs));
            leading.velocities.push_back(arm_slice_of(result.velocities[i], leader_offset, leader_dofs));
            leading.accelerations.push_back(arm_slice_of(result.accelerations[i], leader_offset, leader_dofs));
        }
        const auto leader_start = leading.positions.front();
        const auto follower_start = arm_slice_of(result.positions.front(), follower_offset, follower_dofs);
        leader->position = leader_start;
        follower->position = follower_start;
        const Frame offset = leader->calculate_tcp(leader_start).inverse() * follower->calculate_tcp(follower_start);
        auto transferred = transfer_trajectory(leading, leader, follower, offset);
        if (transferred) {
            Trajectory coordinated = left_leads ? leading : *transferred;
            coordinated.extend(left_leads ? *transferred : leading);
            coordinated.motion.clear();
            if (detail::collides_along(collision, whole, coordinated)) {
                const std::string message = "Coordinated bimanual trajectory is in collision.";
                log::debug("planner", message);
                last_calculation_duration = detail::elapsed_ms(t0);
                return std::unexpected(bimanual_error(PlanningError::Collision, message));
            }
            finish(coordinated, "A feasible coordinated bimanual trajectory was found in ");
            return coordinated;
        }
        --tries_left;
        speed -= coordination_slow_down;
        if (tries_left > 0) {
            result = base.scale(speed, true);
        }
    }
    last_calculation_duration = detail::elapsed_ms(t0);
    const std::string message = "A feasible coordinated bimanual trajectory was not found.";
    log::debug("planner", message);
    return std::unexpected(bimanual_error(PlanningError::PathNotFound, message));
}

}  // namespace orvalt
