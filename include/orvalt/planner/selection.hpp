#pragma once

#include <memory>
#include <vector>

#include <orvalt/core/collision_detail.hpp>
#include <orvalt/motions/point_resolution.hpp>

namespace orvalt {

class Environment;
class Motion;
class Robot;
class RobotArm;

namespace motion {

//! The judgements that the resolution of a motion's start and goal needs: how to rank candidate
//! joint positions against a reference, and whether a resolved start or goal is acceptable.
//! The callables live for one resolution call; they keep references to what they were built from.
struct SelectionCallbacks {
    PointImpl::DistanceFunction cost;
    PointImpl::ValidityFunction start_check;
    PointImpl::ValidityFunction goal_check;
};

//! Cost of a candidate against a reference for point-to-point motions: the motion's path length
//! weight times the squared joint distance, plus, for a positive orientation weight, that weight
//! times the angle between the tool's z axis at the midpoint and the orientation target. The
//! orientation term poses the arm at the midpoint.
PointImpl::DistanceFunction selection_cost(const Motion& motion);

//! Accepts a start when the motion leaves by a linear retraction or ignores collisions, else
//! when the robot is free of collisions there (filling the detail on a hit).
PointImpl::ValidityFunction start_validity(const Motion& motion, Environment& environment);

//! As start_validity, with the linear approach in place of the retraction.
PointImpl::ValidityFunction goal_validity(const Motion& motion, Environment& environment);

//! The three callbacks of a point-to-point motion in one set.
SelectionCallbacks point_to_point_selection(const Motion& motion, Environment& environment);

//! The plain squared joint-space distance of the candidate to the reference.
double joint_distance_cost(const std::shared_ptr<RobotArm>& arm, const std::vector<double>& candidate,
                           const std::vector<double>& reference);

//! The callbacks of linear motions: ranked by joint distance, every start and goal accepted.
SelectionCallbacks linear_selection();

}  // namespace motion

}  // namespace orvalt
