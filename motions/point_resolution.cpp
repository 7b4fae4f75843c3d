/*
 * Turns start, goal and single points of any kind into joint-space waypoints. Joint points are
 * copied as they are, Cartesian ones go through an arm's inverse kinematics, and multi-robot
 * points are split by arm name, resolved arm by arm and appended in arm order. For a start and
 * goal pair, each end is first tried on its own; an end left open is then solved from the other
 * end's joint position, so that the two lie close together. The output waypoints double as working
 * state here: the second solve reads what the first attempt wrote.
 */
#include <orvalt/motions/point_resolution.hpp>

#include <stdexcept>
#include <string>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/log.hpp>
#include <orvalt/core/obstacle.hpp>
#include <orvalt/core/utils.hpp>
#include <orvalt/robots/robot.hpp>

#include "point_words.hpp"
#include "topics.hpp"

namespace orvalt {

namespace {

using DistanceFunction = PointImpl::DistanceFunction;
using ValidityFunction = PointImpl::ValidityFunction;

// A null arm asks for the first one, and the loops below end when get_next_arm returns null.
std::shared_ptr<RobotArm> first_arm(Robot& robot) { return robot.get_next_arm(std::shared_ptr<RobotArm> {}); }

// The joint points, which need no solving.
const std::vector<double>* joint_vector(const Point& point) { return std::get_if<std::vector<double>>(&point); }

Point entry_point(const MultiRobotPoint::mapped_type& entry) {
    return std::visit([](const auto& value) { return Point(value); }, entry);
}

// Each arm's joints are appended to the output, so joints already in it would shift the arms'
// parts out of place.
void check_empty(const Waypoint& out, const char* which) {
    if (!out.position.empty()) {
        throw OrvaltError(point_topic, std::string("The ") + which +
                                           " waypoint of a multi-robot point must start empty, but holds " +
                                           std::to_string(out.position.size()) + " joints.");
    }
}

std::shared_ptr<Robot> checked_multi_robot(std::shared_ptr<Robot> robot) {
    if (!robot) {
        throw OrvaltError(point_topic, "A multi-robot point needs a robot to be resolved.");
    }
    return robot;
}

// The arm's own part of a whole-robot joint vector, the arms' joints following each other in
// arm order.
std::vector<double> arm_slice(const std::vector<double>& reference, std::size_t offset, const RobotArm& arm,
                              std::size_t robot_dofs) {
    // The length is checked before slicing, as the iterators below would otherwise run past the
    // end. For two arms of 7 joints each, the reference needs 14 values, and offset 7 selects
    // values 7 to 13 for the second arm.
    if (reference.size() != robot_dofs) {
        throw OrvaltError(point_topic, "The reference joint position [" + join(reference, 4) + "] has " +
                                           std::to_string(reference.size()) + " values, but the robot has " +
                                           std::to_string(robot_dofs) + " degrees of freedom.");
    }
    const auto begin = reference.begin() + static_cast<std::ptrdiff_t>(offset);
    return {begin, begin + static_cast<std::ptrdiff_t>(arm.get_degrees_of_freedom())};
}

bool needs_reference(const Point& point) {
    const auto* cartesian = std::get_if<CartesianWaypoint>(&point);
    return cartesian != nullptr && !cartesian->reference_config;
}

// A validity function that rejects without naming obstacles leaves the detail empty.
std::string obstacle_name(const Obstacle* obstacle) {
    return obstacle != nullptr ? obstacle->name : std::string("unknown");
}

std::string collision_message(const std::string& head, const kinematics::Solution& solution) {
    return head + join(solution.joint_position, 4) + "] is in collision e.g. due to obstacles '" +
           obstacle_name(solution.collision_detail.link_obstacle) + "' and '" +
           obstacle_name(solution.collision_detail.other_obstacle) + "'. ";
}

// The validity function is captured by reference and the robot by shared pointer, so the returned
// check must not outlive the function passed in. The callers use it only within their own call.
kinematics::CheckFunction bind_check(const ValidityFunction& valid, const std::shared_ptr<Robot>& robot) {
    return [&valid, robot](const std::vector<double>& q, CollisionDetail& detail) { return valid(robot, q, detail); };
}

// One end solved near the other end's resolved joint position.
kinematics::Result solve_from(const CartesianWaypoint& end, const Waypoint& other, const std::shared_ptr<RobotArm>& arm,
                              const DistanceFunction& distance, const ValidityFunction& valid) {
    const kinematics::DistanceFunction bound_distance =
        [&distance, &arm](const std::vector<double>& a, const std::vector<double>& b) { return distance(arm, a, b); };
    return arm->_inverse_kinematics(end.position, other.position, bound_distance, bind_check(valid, arm));
}

// The outcome of solving one end from the other, as the planner reports it.
PlanningError take_solution(const kinematics::Result& result, Waypoint& out, const std::string& no_solution,
                            const std::string& collision_head) {
    // The two failures are told apart in this order: no solution at all is an inverse kinematics
    // error, while a best solution that was rejected is reported as a collision with its joint
    // position. The output is written only on success. The collision head must end with an open
    // bracket, which collision_message closes.
    if (!result.best) {
        return {PlanningError::InverseKinematics.code, no_solution};
    }
    if (!result.best->is_valid) {
        return {PlanningError::Collision.code, collision_message(collision_head, *result.best)};
    }
    out = Waypoint(result.best->joint_position);
    return PlanningError::Success;
}

using detail::no_goal_solution;
using detail::no_start_solution;

PlanningError resolve_multi_robot(const MultiRobotPoint& start, const MultiRobotPoint& goal, Waypoint& start_out,
                                  Waypoint& goal_out, const std::shared_ptr<Robot>& robot,
                                  const DistanceFunction& distance, const ValidityFunction& start_valid,
                                  const ValidityFunction& goal_valid) {
    // This has to come before the loop, which dereferences the robot.
    checked_multi_robot(robot);
    check_empty(start_out, "start");
    check_empty(goal_out, "goal");
    const auto point_of = [](const MultiRobotPoint& map, const RobotArm& arm) {
        const auto entry = map.find(arm.name);
        // An arm without an entry keeps its current position. An arm named in the start map only
        // is therefore planned from that entry to where it stands now.
        return entry != map.end() ? entry_point(entry->second) : Point(arm.get_position());
    };
    for (auto arm = first_arm(*robot); arm; arm = robot->get_next_arm(arm)) {
        Waypoint arm_start;
        Waypoint arm_goal;
        // Calls back into the function that led here, now with one arm and its two entries, so
        // each arm goes through the same single-arm steps. The validity functions receive that arm
        // as their robot, not the whole robot.
        const PlanningError result = PointImpl::get_start_goal_waypoints(
            point_of(start, *arm), point_of(goal, *arm), arm_start, arm_goal, arm, distance, start_valid, goal_valid);
        if (result != PlanningError::Success) {
            // The first arm that fails ends the loop. The outputs then hold just the arms before
            // it, so they must not be used after an error.
            return result;
        }
        start_out.append(arm_start);
        goal_out.append(arm_goal);
    }
    return PlanningError::Success;
}

}  // namespace

// Resolves one point without a collision check. Joint points are copied without looking at the
// robot, which may be null for them; a Cartesian point needs the robot to be an arm and yields
// false otherwise. False means no solution was found, while malformed multi-robot input throws.
bool PointImpl::get_waypoint_in_joint_space(const Point& point, std::shared_ptr<Robot> robot,
                                            const std::vector<double>& reference, Waypoint& out) {
    if (const auto* joints = joint_vector(point)) {
        out = Waypoint(*joints);
        return true;
    }
    if (const auto* waypoint = std::get_if<Waypoint>(&point)) {
        out = *waypoint;
        return true;
    }
    if (const auto* cartesian = std::get_if<CartesianWaypoint>(&point)) {
        auto arm = std::dynamic_pointer_cast<RobotArm>(robot);
        if (!arm) {
            return false;
        }
        // The point's own reference configuration wins over the caller's.
        const auto solution = arm->inverse_kinematics(
            cartesian->position, cartesian->reference_config ? *cartesian->reference_config : reference);
        if (!solution) {
            return false;
        }
        out = Waypoint(*solution);
        return true;
    }
    const auto& map = std::get<MultiRobotPoint>(point);
    checked_multi_robot(robot);
    check_empty(out, "output");
    const std::size_t robot_dofs = robot->get_degrees_of_freedom();
    bool resolved = true;
    std::size_t offset = 0;
    for (auto arm = first_arm(*robot); arm; arm = robot->get_next_arm(arm)) {
        const auto entry = map.find(arm->name);
        if (entry == map.end()) {
            // Here every arm needs an entry; unlike in resolve_multi_robot, the current position
            // does not fill in for a missing one.
            throw std::out_of_range("The multi-robot point has no entry for the arm '" + arm->name + "'.");
        }
        const Point arm_point = entry_point(entry->second);
        // Only a Cartesian entry without its own reference reads the arm's part of the reference.
        const std::vector<double> arm_reference =
            needs_reference(arm_point) ? arm_slice(reference, offset, *arm, robot_dofs) : std::vector<double> {};
        Waypoint arm_out;
        // The call stands left of && so that it still runs after an earlier arm has failed. A
        // failed Cartesian entry leaves arm_out as constructed, so out is complete only if the
        // function returns true.
        resolved = get_waypoint_in_joint_space(arm_point, arm, arm_reference, arm_out) && resolved;
        out.append(arm_out);
        // Advances for every arm, including those that read no reference, so that later slices
        // start at the right joint.
        offset += arm->get_degrees_of_freedom();
    }
    return resolved;
}

// Returns true if the point settles its joint position by itself: a joint point, or a Cartesian
// one whose own reference led to an accepted solution without a random restart. A false return can
// still come with valid set and out filled; the caller then treats out as a proposal it may
// replace. Joint points leave restarted and valid untouched, so the caller must initialise both.
bool get_point_if_well_defined(const Point& point, std::shared_ptr<Robot> robot, Waypoint& out, bool& restarted,
                               bool& valid, const kinematics::CheckFunction& check) {
    if (const auto* joints = joint_vector(point)) {
        out = Waypoint(*joints);
        return true;
    }
    if (const auto* waypoint = std::get_if<Waypoint>(&point)) {
        out = *waypoint;
        return true;
    }
    auto arm = std::dynamic_pointer_cast<RobotArm>(robot);
    if (!arm) {
        return false;
    }
    const auto* cartesian = std::get_if<CartesianWaypoint>(&point);
    if (cartesian == nullptr) {
        throw OrvaltError(point_topic, "A multi-robot point must be resolved arm by arm.");
    }
    const std::vector<double> reference =
        cartesian->reference_config ? *cartesian->reference_config : arm->default_reference();
    const kinematics::Result result = arm->_inverse_kinematics(cartesian->position, reference, check);
    restarted = result.random_restart;
    valid = result.best && result.best->is_valid;
    if (valid) {
        out = Waypoint(result.best->joint_position);
    }
    // Without its own reference the solution is just one of several possible, so even a valid one
    // is reported as not well defined, which leaves the caller free to solve it again near the
    // other end. Returning here also keeps the warning below for points that did name a reference.
    if (!cartesian->reference_config) {
        return false;
    }
    // After a random restart the solution no longer follows from the given reference, so it does
    // not count as well defined even if it is valid.
    if (restarted) {
        log::warn("planner", "Inverse kinematics was given a reference configuration [" +
                                 join(*cartesian->reference_config, 4) +
                                 "] which however leads to an invalid solution.");
        return false;
    }
    return valid;
}

PlanningError PointImpl::get_start_goal_waypoints(const Point& start, const Point& goal, Waypoint& start_out,
                                                  Waypoint& goal_out, std::shared_ptr<Robot> robot,
                                                  const DistanceFunction& distance, const ValidityFunction& start_valid,
                                                  const ValidityFunction& goal_valid) {
    const auto* start_map = std::get_if<MultiRobotPoint>(&start);
    const auto* goal_map = std::get_if<MultiRobotPoint>(&goal);
    if (start_map != nullptr && goal_map != nullptr) {
        return resolve_multi_robot(*start_map, *goal_map, start_out, goal_out, robot, distance, start_valid,
                                   goal_valid);
    }
    // Exactly one of the two is a map here, as the case of both has returned above.
    if (start_map != nullptr || goal_map != nullptr) {
        return {PlanningError::NotSupported.code,
                "Multi-robot points are currently only supported when used for both start and goal."};
    }

    bool start_restarted = false;
    bool start_is_valid = false;
    bool goal_restarted = false;
    bool goal_is_valid = false;
    // Both ends are tried before either result is judged, because the choice below depends on the
    // flags of both.
    const bool start_defined = get_point_if_well_defined(start, robot, start_out, start_restarted, start_is_valid,
                                                         bind_check(start_valid, robot));
    const bool goal_defined =
        get_point_if_well_defined(goal, robot, goal_out, goal_restarted, goal_is_valid, bind_check(goal_valid, robot));
    if (start_defined && goal_defined) {
        return PlanningError::Success;
    }
    // A robot that is not a single arm gets this far only if at least one end is Cartesian.
    auto arm = std::dynamic_pointer_cast<RobotArm>(robot);
    if (!arm) {
        return {PlanningError::NotSupported.code,
                "Cartesian waypoints are currently only supported for single arm robots."};
    }

    // An end that is not well defined is Cartesian: joint ends always are.
    const auto solve_start = [&] {
        // Reads goal_out when called, not when defined, so it may run only once the goal has a
        // joint position. The same holds for solve_goal and start_out.
        return solve_from(std::get<CartesianWaypoint>(start), goal_out, arm, distance, start_valid);
    };
    const auto solve_goal = [&] {
        return solve_from(std::get<CartesianWaypoint>(goal), start_out, arm, distance, goal_valid);
    };
    // The goal is solved again from the start even if it already has a valid solution of its own,
    // as that one was found without regard to the start.
    if (start_defined) {
        return take_solution(solve_goal(), goal_out, no_goal_solution, "Goal state at [");
    }
    if (goal_defined) {
        return take_solution(solve_start(), start_out, no_start_solution, "Start state at [");
    }
    if (start_is_valid && goal_is_valid) {
        // Both ends have a solution of their own; one is solved again near the other to keep them
        // close, and replaced only by a continuous, accepted solution.
        const bool resolve_start = start_restarted && !goal_restarted;
        // The start is solved again only if it alone needed a random restart. If neither, both or
        // only the goal did, the start stays and the goal is solved from it.
        const kinematics::Result result = resolve_start ? solve_start() : solve_goal();
        if (!result.random_restart && result.best && result.best->is_valid) {
            (resolve_start ? start_out : goal_out) = Waypoint(result.best->joint_position);
        }
        // Success holds whatever the second solve gave: if it was not taken, both outputs keep
        // their own valid solutions.
        return PlanningError::Success;
    }
    // The goal failed on its own but gets a second attempt from the start's joint position, a
    // different reference that may lead to a solution. The case below mirrors this for the start.
    if (start_is_valid) {
        return take_solution(solve_goal(), goal_out, no_goal_solution, "Goal state at joint position [");
    }
    if (goal_is_valid) {
        return take_solution(solve_start(), start_out, no_start_solution, "Start state at [");
    }
    return {PlanningError::InverseKinematics.code,
            "Could not find an inverse kinematics for both the start and goal pose."};
}

}  // namespace orvalt
