/*
 * Builds and compares a motion between a start and a goal that may each be a point or a region,
 * and tests whether given waypoints fit them. The robot passed in is cloned for the motion's own
 * use, and the caller's pointer is kept beside it.
 */
#include <orvalt/motions/motion.hpp>

#include <cmath>

#include <orvalt/motions/point_resolution.hpp>
#include <orvalt/robots/robot.hpp>

#include "../robots/robot_records.hpp"

namespace orvalt {

Motion::Motion(const std::string& name, std::shared_ptr<Robot> robot, const PointOrRegion& start,
               const PointOrRegion& goal)
    : name(name), start(start), goal(goal) {
    if (robot) {
        this->robot = robot->clone();
        detail::RobotRecords::take_limits(*this->robot);
        caller_robot = std::move(robot);
    }
}

Motion::Motion(const PointOrRegion& start, const PointOrRegion& goal) : Motion("", nullptr, start, goal) {}

bool Motion::is_within(std::shared_ptr<Robot> robot, const Waypoint& start, const Waypoint& goal) const {
    // The parameters hide the members: this->start is what the motion allows, plain start is the
    // candidate. The goal is not tested once the start fails.
    return PointImpl::is_config_within(robot, this->start, Point(start)) &&
           PointImpl::is_config_within(robot, this->goal, Point(goal));
}

bool Motion::operator!=(const Motion& other) const {
    // Written as negated equality so that a NaN weight counts as a difference.
    return name != other.name || !PointImpl::is_equal(start, other.start) || !PointImpl::is_equal(goal, other.goal) ||
           linear_retraction.has_value() != other.linear_retraction.has_value() ||
           linear_approach.has_value() != other.linear_approach.has_value() ||
           !(path_length_loss_weight == other.path_length_loss_weight) ||
           !(orientation_loss_weight == other.orientation_loss_weight);
}

}  // namespace orvalt
