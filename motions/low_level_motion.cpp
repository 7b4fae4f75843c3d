/*
 * Builds, compares and converts to and from JSON a motion given by start and goal waypoints,
 * intermediate positions, an optional minimum duration and three control settings. Reading starts
 * with the two waypoints, because the number of joints in the start position is what the goal and
 * the intermediate positions are measured against. The settings travel as texts through the enum
 * tables, while the helpers that compare vectors treat NaN as different from everything. The robot
 * is written when there is one, but reading does not touch it.
 */
#include <orvalt/motions/low_level_motion.hpp>

#include <nlohmann/json.hpp>

#include <orvalt/robots/robot.hpp>

#include "../robots/robot_records.hpp"
#include "json_reads.hpp"
#include "topics.hpp"

namespace orvalt {

// A text outside a table, or a value of another kind, reads as the table's first setting.
NLOHMANN_JSON_SERIALIZE_ENUM(LowLevelMotion::ControlInterface,
                             {
                                 {LowLevelMotion::ControlInterface::Position, "position"},
                                 {LowLevelMotion::ControlInterface::Velocity, "velocity"},
                             })

NLOHMANN_JSON_SERIALIZE_ENUM(LowLevelMotion::Synchronization,
                             {
                                 {LowLevelMotion::Synchronization::Phase, "phase"},
                                 {LowLevelMotion::Synchronization::Time, "time"},
                                 {LowLevelMotion::Synchronization::TimeIfNecessary, "time_if_necessary"},
                                 {LowLevelMotion::Synchronization::None, "none"},
                             })

NLOHMANN_JSON_SERIALIZE_ENUM(LowLevelMotion::DurationDiscretization,
                             {
                                 {LowLevelMotion::DurationDiscretization::Continuous, "continuous"},
                                 {LowLevelMotion::DurationDiscretization::Discrete, "discrete"},
                             })

namespace {

using nlohmann::json;

// Decides by size first, so the loop can index both vectors with one counter; two empty vectors do
// not differ, and {1, 2} against {1} differs without an element being read.
bool vectors_differ(const std::vector<double>& a, const std::vector<double>& b) {
    // Element-wise ==, so that a NaN never compares equal.
    if (a.size() != b.size()) {
        return true;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i])) {
            return true;
        }
    }
    return false;
}

bool waypoints_differ(const Waypoint& a, const Waypoint& b) {
    return vectors_differ(a.position, b.position) || vectors_differ(a.velocity, b.velocity) ||
           vectors_differ(a.acceleration, b.acceleration);
}

// Fills a fresh Waypoint, so nothing from the waypoint it later replaces can survive in fields the
// JSON leaves out.
Waypoint read_waypoint(const json& j, const std::string& key) {
    Waypoint waypoint;
    detail::read_into(j, key, waypoint);
    return waypoint;
}

// Every position holds one value per joint of the start.
std::vector<std::vector<double>> read_positions(const json& j, std::size_t dofs) {
    auto positions = detail::read_required<std::vector<std::vector<double>>>(j, "intermediate_positions");
    for (std::size_t i = 0; i < positions.size(); ++i) {
        // The index goes into the key so that an error can point at the entry: the third position
        // is checked under the name "intermediate_positions[2]".
        const std::string key = "intermediate_positions[" + std::to_string(i) + "]";
        detail::check_finite(positions[i], key, motion_topic);
        detail::check_length(positions[i], dofs, key, "start.position", motion_topic);
    }
    return positions;
}

template <class Setting>
Setting read_setting(const json& j, const char* key) {
    // A missing key gives the enumerator with value zero, while a key that is present goes through
    // the enum table, where an unknown text does not throw.
    return j.contains(key) ? j.at(key).get<Setting>() : Setting {};
}

}  // namespace

LowLevelMotion::LowLevelMotion(const std::string& name, std::shared_ptr<Robot> robot) : name(name) {
    if (robot) {
        this->robot = robot->clone();
        detail::RobotRecords::take_limits(*this->robot);
        caller_robot = std::move(robot);
    }
}

LowLevelMotion::LowLevelMotion(std::shared_ptr<Robot> robot) : LowLevelMotion("", std::move(robot)) {}

LowLevelMotion::LowLevelMotion(const std::string& name) : LowLevelMotion(name, nullptr) {}

LowLevelMotion::LowLevelMotion(const std::string& name, std::shared_ptr<Robot> robot, const Waypoint& start,
                               const Waypoint& goal)
    : LowLevelMotion(name, std::move(robot)) {
    // Assigned in the body because a delegating constructor cannot also initialise members.
    this->start = start;
    this->goal = goal;
}

bool LowLevelMotion::operator!=(const LowLevelMotion& other) const {
    if (name != other.name || waypoints_differ(start, other.start) || waypoints_differ(goal, other.goal)) {
        return true;
    }
    if (intermediate_positions.size() != other.intermediate_positions.size()) {
        return true;
    }
    for (std::size_t i = 0; i < intermediate_positions.size(); ++i) {
        if (vectors_differ(intermediate_positions[i], other.intermediate_positions[i])) {
            return true;
        }
    }
    // Differs when one side has a duration and the other has none; the values are compared once
    // both are known to exist, since the first test ends the expression otherwise.
    if (minimum_duration.has_value() != other.minimum_duration.has_value() ||
        (minimum_duration && !(*minimum_duration == *other.minimum_duration))) {
        return true;
    }
    return control_interface != other.control_interface || synchronization != other.synchronization ||
           duration_discretization != other.duration_discretization;
}

void to_json(json& j, const LowLevelMotion& motion) {
    j["type"] = "low-level";
    j["name"] = motion.name;
    if (motion.robot) {
        motion.robot->to_json(j["robot"]);
    }
    to_json(j["start"], motion.start);
    to_json(j["goal"], motion.goal);
    // Written even when empty, since from_json reads this key as required.
    j["intermediate_positions"] = motion.intermediate_positions;
    if (motion.minimum_duration) {
        j["minimum_duration"] = *motion.minimum_duration;
    }
    j["control_interface"] = motion.control_interface;
    j["synchronization"] = motion.synchronization;
    j["duration_discretization"] = motion.duration_discretization;
}

void from_json(const json& j, LowLevelMotion& motion) {
    motion.name = detail::read_required<std::string>(j, "name");
    motion.start = read_waypoint(j, "start");
    motion.goal = read_waypoint(j, "goal");
    // Must be taken after the start is read: with six values in start.position, the goal and each
    // intermediate position need six as well.
    const std::size_t dofs = motion.start.position.size();
    detail::check_length(motion.goal.position, dofs, "goal.position", "start.position", motion_topic);
    motion.intermediate_positions = read_positions(j, dofs);
    // Without the key the motion keeps the minimum duration it already had, unlike the settings
    // below, which fall back to a default.
    if (j.contains("minimum_duration")) {
        motion.minimum_duration = detail::read_number(j, "minimum_duration", motion_topic);
    }
    motion.control_interface = read_setting<LowLevelMotion::ControlInterface>(j, "control_interface");
    motion.synchronization = read_setting<LowLevelMotion::Synchronization>(j, "synchronization");
    motion.duration_discretization = read_setting<LowLevelMotion::DurationDiscretization>(j, "duration_discretization");
}

}  // namespace orvalt
