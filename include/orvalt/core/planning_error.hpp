#pragma once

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
    ReturnCode(std::int32_t code, std::string description) : code(code), description(std::move(description)) {}

    explicit operator bool() const { return code > 0; }

    friend bool operator==(const ReturnCode& a, const ReturnCode& b) { return a.code == b.code; }
    friend auto operator<=>(const ReturnCode& a, const ReturnCode& b) { return a.code <=> b.code; }
};

}  // namespace utils

//! The outcome of a failed plan: never thrown, always returned.
struct PlanningError : public utils::ReturnCode {
    PlanningError() = default;
    PlanningError(std::int32_t code, std::string description) : utils::ReturnCode(code, std::move(description)) {}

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

}  // namespace orvalt
