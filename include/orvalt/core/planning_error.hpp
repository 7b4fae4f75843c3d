#pragma once

#include <orvalt/core/cxx_standard.hpp>

#include <compare>
#include <cstdint>
#include <string>
#include <utility>

namespace orvalt {

namespace utils {

//! A code with a description; compares by code alone, true exactly for positive codes.
struct ReturnCode {
    std::int32_t code {0};
    std::string description;

    ReturnCode() = default;
    ReturnCode(std::int32_t value, std::string text) : code(value), description(std::move(text)) {}

    explicit operator bool() const { return code > 0; }

    friend bool operator==(const ReturnCode& a, const ReturnCode& b) { return a.code == b.code; }
    friend auto operator<=>(const ReturnCode& a, const ReturnCode& b) { return a.code <=> b.code; }
};

}  // namespace utils

//! The outcome of a failed plan: never thrown, always returned.
struct PlanningError : public utils::ReturnCode {
    PlanningError() = default;
    PlanningError(std::int32_t value, std::string text) : utils::ReturnCode(value, std::move(text)) {}

    static const PlanningError Success;
    static const PlanningError Internal;
    static const PlanningError NotSupported;
    static const PlanningError MotionNotFound;
    static const PlanningError WaypointRegionMismatch;
    static const PlanningError DegreesOfFreedom;
    static const PlanningError PathNotFound;
    static const PlanningError InverseKinematics;
    static const PlanningError JointLimitsExceeded;
    static const PlanningError GoalOutsideLimits;
    static const PlanningError Collision;
};

// Inline, so that every source file that reads them is initialised after them: a constant of
// another source file made from one of them (say, its code with a message of its own) never sees
// it unset.
inline const PlanningError PlanningError::Success {1, "Success"};
inline const PlanningError PlanningError::Internal {-1, "Unknown error."};
inline const PlanningError PlanningError::NotSupported {-100, "Feature is not supported."};
inline const PlanningError PlanningError::MotionNotFound {-101, "Motion with the specified name was not found."};
inline const PlanningError PlanningError::WaypointRegionMismatch {
    -102, "The given exact waypoint does not correspond to the saved waypoint or region."};
inline const PlanningError PlanningError::DegreesOfFreedom {
    -103, "Mismatch of the degrees of freedom of input data and robot."};
inline const PlanningError PlanningError::PathNotFound {
    -200, "No path could be found - is a collision-free path between start and goal possible?"};
inline const PlanningError PlanningError::InverseKinematics {
    -201, "Could not find an inverse kinematics solution due to reachability or collisions."};
inline const PlanningError PlanningError::JointLimitsExceeded {
    -202, "Could not find a trajectory with joint velocities within the limits."};
inline const PlanningError PlanningError::GoalOutsideLimits {-203, "Specified goal is outside of robot's limits."};
inline const PlanningError PlanningError::Collision {-204, "Inevitable collision."};

}  // namespace orvalt
