/*
 * Checks that the points of a bimanual motion fit its dual-arm robot before anything is planned
 * from them. bimanual_point_fault runs two passes and returns the first fault it meets, or
 * nothing. The first pass compares the arm names of all points and sections with the robot's two
 * arms, the second counts the joint values of the start, goal and waypoints. The order matters,
 * because the second pass looks entries up by arm name and would pass over one with an unknown
 * name.
 */
#include "bimanual_points.hpp"

#include <string>
#include <vector>

#include <orvalt/core/utils.hpp>
#include <orvalt/robots/dual_arm.hpp>

#include "bimanual_coordination.hpp"

namespace orvalt::detail {

namespace {

//! Entries are matched to the arms by name: two arms of one name, or an entry whose name is
//! neither arm's, would silently plan something other than what was asked.
std::optional<PlanningError> bimanual_unknown_entry(const robots::DualArm& robot, const std::string& what,
                                                    const std::vector<std::string>& names) {
    const auto& left = robot.left->name;
    const auto& right = robot.right->name;
    // Tested before the entries, so two arms of one name are refused even when there are no names
    // to compare.
    if (left == right) {
        return bimanual_error(PlanningError::NotSupported,
                              "Both arms of the dual-arm robot are named '" + left +
                                  "', so the points of the bimanual motion cannot tell them apart; give each arm a "
                                  "name of its own.");
    }
    for (const auto& name : names) {
        if (name != left && name != right) {
            return bimanual_error(PlanningError::NotSupported, "The " + what +
                                                                   " of the bimanual motion names the arm '" + name +
                                                                   "', which is neither arm of the dual-arm robot ('" +
                                                                   left + "' and '" + right + "').");
        }
    }
    return std::nullopt;
}

// Reduces points and linear sections, which are maps with different values, to their names, so
// that one check serves both.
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
            // An arm without an entry is no fault here. A waypoint that leaves out an arm is
            // refused later, when the waypoints are resolved.
            continue;
        }
        const std::size_t dofs = arm->get_degrees_of_freedom();
        // Too many values are as wrong as too few. If a left arm of 6 joints brought 5 values, the
        // right arm's would begin at index 5 of the joined vector, while its slice is read from
        // index 6.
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
        // Only joint vectors and waypoints carry values per joint; an entry of another kind leaves
        // wrong empty and passes.
        if (const auto* joints = std::get_if<std::vector<double>>(&entry->second)) {
            wrong = check(*joints, "");
        } else if (const auto* waypoint = std::get_if<Waypoint>(&entry->second)) {
            // All three parts must have full length, so a waypoint with an empty velocity or
            // acceleration is refused too. The first part that fails is the one reported.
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

}  // namespace

// The motion must have a robot, since the pointer is dereferenced without a check; Planner::plan
// throws beforehand when it is missing. It also brings the arm names up to date first, so the
// entries are compared with the names the arms bear now.
std::optional<PlanningError> bimanual_point_fault(const BimanualMotion& motion) {
    const auto& robot = *motion.robot;
    std::optional<PlanningError> fault = bimanual_unknown_entry(robot, "start", bimanual_keys(motion.start));
    if (!fault) {
        fault = bimanual_unknown_entry(robot, "goal", bimanual_keys(motion.goal));
    }
    // Stopping at the first fault keeps a later waypoint from overwriting it. The index in the
    // message counts from zero, so the second waypoint is reported as 'waypoint 1'.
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
    // From here on the names are known to match, so an entry that the length check does not find
    // is really absent and not misspelt.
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

}  // namespace orvalt::detail
