/*
 * Builds and compares a motion from a start point to a goal point, and converts it to and from
 * JSON. The other constructors all delegate to the first one, which alone handles the robot: the
 * motion holds its own clone and also keeps the caller's pointer. Reading fills the name, both
 * points and the collision flag, and leaves the robot untouched.
 */
#include <orvalt/motions/linear_motion.hpp>

#include <nlohmann/json.hpp>

#include <orvalt/motions/point_resolution.hpp>
#include <orvalt/robots/robot.hpp>

#include "../robots/robot_records.hpp"
#include "json_reads.hpp"

namespace orvalt {

LinearMotion::LinearMotion(const std::string& name, std::shared_ptr<Robot> robot, const Point& start, const Point& goal)
    : name(name), start(start), goal(goal) {
    if (robot) {
        this->robot = robot->clone();
        detail::RobotRecords::take_limits(*this->robot);
        // Moved last, because the clone above is still made through this pointer.
        caller_robot = std::move(robot);
    }
}

LinearMotion::LinearMotion(const std::string& name, const Point& start, const Point& goal)
    : LinearMotion(name, nullptr, start, goal) {}

LinearMotion::LinearMotion(std::shared_ptr<Robot> robot, const Point& start, const Point& goal)
    : LinearMotion("", std::move(robot), start, goal) {}

LinearMotion::LinearMotion(const Point& start, const Point& goal) : LinearMotion("", nullptr, start, goal) {}

bool LinearMotion::operator!=(const LinearMotion& other) const {
    return name != other.name || !PointImpl::is_equal(start, other.start) || !PointImpl::is_equal(goal, other.goal);
}

void to_json(nlohmann::json& j, const LinearMotion& motion) {
    j["type"] = "linear";
    j["name"] = motion.name;
    to_json(j["start"], motion.start);
    to_json(j["goal"], motion.goal);
    if (motion.robot) {
        motion.robot->to_json(j["robot"]);
    }
    j["ignore_collisions"] = motion.ignore_collisions;
}

void from_json(const nlohmann::json& j, LinearMotion& motion) {
    motion.name = detail::read_required<std::string>(j, "name");
    detail::read_into(j, "start", motion.start);
    detail::read_into(j, "goal", motion.goal);
    // A missing flag means true here, whereas the joint motion reads it as false.
    motion.ignore_collisions = j.contains("ignore_collisions") ? detail::read_bool(j, "ignore_collisions") : true;
}

}  // namespace orvalt
