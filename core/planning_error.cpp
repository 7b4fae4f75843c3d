/*
 * Defines the shared planning results, each pairing a distinct numeric code with a readable
 * message. Success is positive and the failures are negative, so the sign alone separates them.
 */
#include <orvalt/core/planning_error.hpp>

namespace orvalt {

// Success is 1, not 0, so a test against zero does not detect it.
const PlanningError PlanningError::Success {1, "Success"};
const PlanningError PlanningError::Internal {-1, "Unknown error."};
// Codes from -100 down concern the request itself, such as an unknown motion name or a wrong
// number of joints.
const PlanningError PlanningError::NotSupported {-100, "Feature is not supported."};
const PlanningError PlanningError::MotionNotFound {-101, "Motion with the specified name was not found."};
const PlanningError PlanningError::WaypointRegionMismatch {
    -102, "The given exact waypoint does not correspond to the saved waypoint or region."};
const PlanningError PlanningError::DegreesOfFreedom {-103, "Mismatch of the degrees of freedom of input data and robot."};
// Codes from -200 down concern finding a motion that respects reach, limits and collisions.
const PlanningError PlanningError::PathNotFound {
    -200, "No path could be found - is a collision-free path between start and goal possible?"};
const PlanningError PlanningError::InverseKinematics {
    -201, "Could not find an inverse kinematics solution due to reachability or collisions."};
const PlanningError PlanningError::JointLimitsExceeded {
    -202, "Could not find a trajectory with joint velocities within the limits."};
const PlanningError PlanningError::GoalOutsideLimits {-203, "Specified goal is outside of robot's limits."};
const PlanningError PlanningError::Collision {-204, "Inevitable collision."};

}  // namespace orvalt
