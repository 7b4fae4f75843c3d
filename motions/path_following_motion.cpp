/*
 * Builds, compares and converts to and from JSON a motion that follows a path at a set velocity.
 * Construction clones the robot and starts feasible_velocity at the requested velocity. Reading
 * works on a copy that replaces the motion at the end, and keys that are absent keep the values
 * the motion had, apart from the name, which is read unconditionally.
 */
#include <orvalt/motions/path_following_motion.hpp>

#include <utility>

#include <nlohmann/json.hpp>

#include <orvalt/robots/robot.hpp>

#include "../robots/robot_records.hpp"
#include "json_reads.hpp"
#include "topics.hpp"

namespace orvalt {

PathFollowingMotion::PathFollowingMotion(std::string name, std::shared_ptr<Robot> robot, Path path, double velocity)
    : name(std::move(name)), path(std::move(path)), velocity(velocity), feasible_velocity(velocity) {
    if (robot) {
        this->robot = robot->clone();
        detail::RobotRecords::take_limits(*this->robot);
        caller_robot = std::move(robot);
    }
}

bool PathFollowingMotion::operator!=(const PathFollowingMotion& other) const {
    // Paths differ here by current length or number of segments, so two paths of equal length and
    // count but different shape compare as equal.
    return name != other.name || velocity != other.velocity || soft_failure != other.soft_failure ||
           feasible_velocity != other.feasible_velocity || path != other.path;
}

void to_json(nlohmann::json& j, const PathFollowingMotion& motion) {
    j["name"] = motion.name;
    if (motion.robot) {
        motion.robot->to_json(j["robot"]);
    }
    j["velocity"] = motion.velocity;
    j["soft_failure"] = motion.soft_failure;
    j["check_collision"] = motion.check_collision;
    if (motion.reference_config) {
        j["reference_config"] = *motion.reference_config;
    }
    motion.path.to_json(j["path"]);
}

void from_json(const nlohmann::json& j, PathFollowingMotion& motion) {
    detail::expect_type(j, j.is_object(), "object", "path-following motion");
    // Read into a copy, so that a failure leaves the motion as it was.
    PathFollowingMotion read = motion;
    read.name = detail::read_string(j, "name");
    if (j.contains("velocity")) {
        read.velocity = detail::read_number(j, "velocity", motion_topic);
    }
    if (j.contains("soft_failure")) {
        read.soft_failure = detail::read_bool(j, "soft_failure");
    }
    if (j.contains("check_collision")) {
        read.check_collision = detail::read_bool(j, "check_collision");
    }
    if (j.contains("reference_config")) {
        read.reference_config = detail::read_numbers(j, "reference_config", motion_topic);
    }
    if (j.contains("path")) {
        // The copy's path is replaced whole by Path::from_json, which throws when "segments" is
        // absent.
        read.path.from_json(j.at("path"));
    }
    motion = std::move(read);
}

}  // namespace orvalt
