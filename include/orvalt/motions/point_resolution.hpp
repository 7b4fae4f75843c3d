#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <orvalt/core/planning_error.hpp>
#include <orvalt/core/collision_detail.hpp>
#include <orvalt/motions/points.hpp>
#include <orvalt/robots/kinematics/types.hpp>

namespace orvalt {

class Robot;
class RobotArm;

//! Turns points into joint-space waypoints and compares points with points and regions.
class PointImpl {
public:
    //! Cost between two joint positions of the arm; the analytic solvers rank candidates by it.
    using DistanceFunction =
        std::function<double(const std::shared_ptr<RobotArm>&, const std::vector<double>&, const std::vector<double>&)>;
    //! True when the joint position is acceptable; names the colliding pair when it is not.
    using ValidityFunction =
        std::function<bool(const std::shared_ptr<Robot>&, const std::vector<double>&, CollisionDetail&)>;

    //! Whether the config lies within the target. Cartesian targets against joint configs need a
    //! single arm, which is left posed at the config.
    static bool is_config_within(std::shared_ptr<Robot> robot, const PointOrRegion& target, const Point& config);

    //! Tolerant equality of two points of the same kind; points of different kinds are unequal.
    static bool is_equal(const Point& a, const Point& b);
    //! As for points; regions compare all their bounds, and multi-robot points every entry.
    static bool is_equal(const PointOrRegion& a, const PointOrRegion& b);

    //! The point to plan from or to: the motion's own point when none is given (empty for a
    //! region), else the given one when it lies within the motion's point.
    static std::optional<Point> get_state(std::shared_ptr<Robot> robot, const PointOrRegion& motion_point,
                                          const std::optional<Point>& given);

    //! Resolves one point; a Cartesian point is solved near its reference configuration or else
    //! near `reference`. For a multi-robot point `reference` holds the whole robot's joints and
    //! `out` must start empty; each arm's joints are appended in arm order.
    static bool get_waypoint_in_joint_space(const Point& point, std::shared_ptr<Robot> robot,
                                            const std::vector<double>& reference, Waypoint& out);

    //! Resolves both ends of a motion: a Cartesian end that is not well defined by its own
    //! reference configuration is solved near the other end, ranked by `distance`.
    static PlanningError get_start_goal_waypoints(const Point& start, const Point& goal, Waypoint& start_out,
                                                  Waypoint& goal_out, std::shared_ptr<Robot> robot,
                                                  const DistanceFunction& distance, const ValidityFunction& start_valid,
                                                  const ValidityFunction& goal_valid);
};

//! Whether the point alone fixes a joint position: joint points always do, a Cartesian point when
//! its reference configuration leads, without a random restart, to a solution the check accepts.
//! `restarted` and `valid` report the Cartesian solve, and `out` its accepted solution.
bool get_point_if_well_defined(const Point& point, std::shared_ptr<Robot> robot, Waypoint& out, bool& restarted,
                               bool& valid, const kinematics::CheckFunction& check);

}  // namespace orvalt
