/*
 * Pins the text and fields of the library's errors and the codes of the planning results. An
 * OrvaltError joins its message and type into what() and keeps both as fields. A PlanningError is
 * a value rather than something thrown here: its code alone decides success, equality and order,
 * and the description is only for the reader.
 */
#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/planning_error.hpp>

using orvalt::OrvaltError;
using orvalt::PlanningError;

TEST(OrvaltError, TextFormat) {
    const OrvaltError error("environment", "Could not serialize object of unknown type.");
    EXPECT_STREQ(error.what(), "Could not serialize object of unknown type. [orvalt.exception.environment]");
    EXPECT_EQ(error.type, "environment");
    EXPECT_EQ(error.message, "Could not serialize object of unknown type.");
    // Empty parts leave the separating space and the brackets in place.
    EXPECT_STREQ(OrvaltError("", "").what(), " [orvalt.exception.]");

    const orvalt::OrvaltLoadProjectError load("Missing model.");
    EXPECT_STREQ(load.what(), "Missing model. [orvalt.exception.project]");
    try {
        // Thrown as the derived type and caught as the base, so handlers for OrvaltError still see
        // the type "project".
        throw load;
    } catch (const OrvaltError& caught) {
        EXPECT_EQ(caught.type, "project");
    }
}

TEST(PlanningError, Constants) {
    struct Row {
        const PlanningError& error;
        int code;
    };
    const Row rows[] = {
        {PlanningError::Success, 1},
        {PlanningError::Internal, -1},
        {PlanningError::NotSupported, -100},
        {PlanningError::MotionNotFound, -101},
        {PlanningError::WaypointRegionMismatch, -102},
        {PlanningError::DegreesOfFreedom, -103},
        {PlanningError::PathNotFound, -200},
        {PlanningError::InverseKinematics, -201},
        {PlanningError::JointLimitsExceeded, -202},
        {PlanningError::GoalOutsideLimits, -203},
        {PlanningError::Collision, -204},
    };
    for (const auto& [error, code] : rows) {
        EXPECT_EQ(error.code, code);
        // Only code 1 counts as success; -1 is nonzero, yet must convert to false.
        EXPECT_EQ(static_cast<bool>(error), code == 1) << code;
        EXPECT_FALSE(error.description.empty());
    }
    EXPECT_EQ(PlanningError::GoalOutsideLimits.description, "Specified goal is outside of robot's limits.");
    EXPECT_EQ(PlanningError::PathNotFound.description,
              "No path could be found - is a collision-free path between start and goal possible?");
}

TEST(PlanningError, ComparesByCodeAlone) {
    EXPECT_EQ(PlanningError(-203, "Goal [1, 2] is outside."), PlanningError::GoalOutsideLimits);
    // Order follows the numeric codes: -200 is less than -1, and success at 1 is above both.
    EXPECT_LT(PlanningError::PathNotFound, PlanningError::Internal);
    EXPECT_GE(PlanningError::Success, PlanningError::Internal);
    EXPECT_NE(PlanningError::Collision, PlanningError::Internal);
}
