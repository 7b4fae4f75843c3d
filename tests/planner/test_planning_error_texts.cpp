// What the planner says when it refuses a request or cannot time a path: every error is a sentence
// that names the offending value, never a bare result code of the trajectory generator; limits that
// cannot be timed against are named with their joint; a path of the planner's own making that
// cannot be timed is refused like any other candidate, never reported as an internal error.

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/utils.hpp>
#include <orvalt/planner/telemetry.hpp>
#include <orvalt/mirvek/input_parameter.hpp>
#include <orvalt/motions/linear_motion.hpp>
#include <orvalt/motions/low_level_motion.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/motions/path_following_motion.hpp>
#include <orvalt/planner/planner.hpp>

#include "../../planner/point_to_point/plan_context.hpp"
#include "../../planner/point_to_point/stages.hpp"
#include "free_arm.hpp"

namespace orvalt::test::error_texts {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

//! Whether the text is more than a number: it holds a word of at least three letters.
bool has_words(const std::string& text) {
    std::size_t run = 0;
    for (const char c : text) {
        run = std::isalpha(static_cast<unsigned char>(c)) ? run + 1 : 0;
        if (run >= 3) {
            return true;
        }
    }
    return false;
}

TEST(PlanningErrorTexts, EveryGeneratorResultIsDescribedInWordsWithItsCode) {
    using mirvek::Result;
    for (const Result result :
         {Result::Success, Result::InvalidInput, Result::DurationTooLong, Result::PositionLimitsViolated,
          Result::MinimumTimeFailed, Result::SynchronizationFailed, static_cast<Result>(-7)}) {
        const std::string text = mirvek::describe(result);
        const std::string code = std::to_string(static_cast<int>(result));
        SCOPED_TRACE(text);
        EXPECT_TRUE(has_words(text));
        EXPECT_NE(text.find("(code " + code + ")"), std::string::npos);
    }
    EXPECT_NE(mirvek::describe(Result::PositionLimitsViolated).find("position limits"), std::string::npos);
    EXPECT_NE(mirvek::describe(static_cast<Result>(-7)).find("unknown"), std::string::npos);
}

// Each limit zero, NaN or infinite on one joint, planned as each kind of motion.
TEST(PlanningErrorTexts, LimitsThatCannotBeTimedAgainstNameTheJointAndTheValue) {
    struct Limit {
        const char* name;
        std::vector<double> RobotArm::*field;
    };
    const Limit limits[] = {{"velocity", &RobotArm::max_velocity},
                            {"acceleration", &RobotArm::max_acceleration},
                            {"jerk", &RobotArm::max_jerk}};
    struct Value {
        double value;
        const char* text;
    };
    const Value values[] = {{0.0, "is 0,"}, {nan, "is nan,"}, {inf, "is inf,"}, {-1.0, "is -1,"}};
    for (const auto& limit : limits) {
        for (const auto& value : values) {
            ArmScene scene("planning-error-texts");
            (scene.arm.get()->*limit.field)[2] = value.value;
            const std::string expected =
                std::string("The maximum ") + limit.name + " of joint 2 of robot 'arm' " + value.text;
            const Frame tcp = scene.arm->calculate_tcp(scene.start);
            const Path path(std::make_shared<LinearPath>(tcp, Frame::from_translation(0.0, 0.0, 0.05) * tcp));
            LowLevelMotion low_level("low", scene.arm, Waypoint(scene.start), Waypoint(scene.goal));
            const std::vector<std::pair<std::string, std::expected<Trajectory, PlanningError>>> plans {
                {"point-to-point",
                 scene.planner->plan(Motion("p2p", scene.arm, Waypoint(scene.start), Waypoint(scene.goal)))},
                {"low-level", scene.planner->plan(low_level)},
                {"linear",
                 scene.planner->plan(LinearMotion("linear", scene.arm, Waypoint(scene.start), Waypoint(scene.goal)))},
                {"path-following", scene.planner->plan(PathFollowingMotion("path", scene.arm, path, 0.05))},
            };
            for (const auto& [kind, plan] : plans) {
                SCOPED_TRACE(kind + ", " + limit.name + " " + value.text);
                ASSERT_FALSE(plan);
                EXPECT_EQ(plan.error().description.find(expected), 0u) << plan.error().description;
            }
        }
    }
}

// A low-level motion whose settings the generator refuses: the reason is in words, with the code.
TEST(PlanningErrorTexts, ARefusedLowLevelMotionSaysWhyInWords) {
    ArmScene scene("planning-error-texts");
    struct Case {
        const char* name;
        void (*set)(LowLevelMotion&);
    };
    const Case cases[] = {
        {"minimum duration NaN", [](LowLevelMotion& m) { m.minimum_duration = std::nan(""); }},
        {"minimum duration with intermediate positions",
         [](LowLevelMotion& m) {
             m.minimum_duration = 1.0;
             m.intermediate_positions = {{0.0, -1.3, 1.55, -1.85, -1.57, 0.1}};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LowLevelMotion motion("low", scene.arm, Waypoint(scene.start), Waypoint(scene.goal));
        c.set(motion);
        const auto plan = scene.planner->plan(motion);
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error().code, PlanningError::Internal.code);
        EXPECT_EQ(plan.error().description, "The low-level motion 'low' cannot be timed: " +
                                                mirvek::describe(mirvek::Result::InvalidInput) + ".");
    }
}

// The planner's budgets: a minimum that is never used up, or a budget that is not a number, is refused
// by name before the plan starts; an infinite maximum is no limit and plans as without one.
TEST(PlanningErrorTexts, CalculationDurationsThatAreNotNumbersAreRefusedByName) {
    ArmScene scene("planning-error-texts");
    const Motion motion("p2p", scene.arm, Waypoint(scene.start), Waypoint(scene.goal));
    for (const float value : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        scene.planner->min_calculation_duration = value;
        try {
            (void)scene.planner->plan(motion);
            ADD_FAILURE() << "no OrvaltError for min_calculation_duration " << value;
        } catch (const OrvaltError& error) {
            EXPECT_NE(std::string(error.what()).find("'min_calculation_duration' is " + std::to_string(value)),
                      std::string::npos)
                << error.what();
        }
    }
    scene.planner->min_calculation_duration.reset();
    scene.planner->max_calculation_duration = std::numeric_limits<float>::quiet_NaN();
    EXPECT_THROW((void)scene.planner->plan(motion), OrvaltError);
    scene.planner->max_calculation_duration = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(scene.planner->plan(motion));
}

// An initial path through a position beyond joint 2's limit cannot be timed within the limits.
// Made by the planner, it ends the search like a candidate that cannot be timed (the plan goes on
// another way); given by the caller, the error says why in words.
TEST(PlanningErrorTexts, AnInitialPathThatCannotBeTimedIsNoInternalError) {
    for (const bool from_caller : {false, true}) {
        SCOPED_TRACE(from_caller ? "caller's path" : "planner's path");
        ArmScene scene("planning-error-texts");
        const Motion motion("p2p", scene.arm, Waypoint(scene.start), Waypoint(scene.goal));
        const Waypoint start(scene.start), goal(scene.goal);
        const std::size_t dofs = scene.arm->get_degrees_of_freedom();
        detail::PlanContext context {*scene.planner, scene.arm,
                                     motion,         start,
                                     goal,           std::chrono::steady_clock::now(),
                                     dofs,           mirvek::InputParameter(dofs)};
        auto& input = context.input;
        input.current_position = scene.start;
        input.target_position = scene.goal;
        input.max_velocity = scene.arm->get_max_velocity();
        input.max_acceleration = scene.arm->get_max_acceleration();
        input.max_jerk = scene.arm->get_max_jerk();
        input.synchronization = mirvek::Synchronization::Phase;
        detail::keep_within_position_limits(input, *scene.arm);
        std::vector<double> beyond = scene.start;
        beyond[2] = scene.arm->get_max_position()[2] + 0.2;
        const detail::Path path {
            {beyond}, {false}, from_caller ? detail::PathOrigin::Waypoints : detail::PathOrigin::Own};
        const auto searched = detail::search_path(context, path, detail::Budget::for_plan(*scene.planner, context.t0));
        ASSERT_EQ(searched.has_value(), !from_caller);  // the caller's path ends the plan
        if (!from_caller) {
            EXPECT_EQ(searched->outcome, detail::Searched::Outcome::Untimed);
            continue;
        }
        const auto& result = searched.error().result;
        ASSERT_FALSE(result);
        // A solution that cannot be sampled is recorded as the failure it is, never as a success.
        const telemetry::Log record = detail::telemetry_record(context, searched.error(), 1.0);
        EXPECT_EQ(record.result.code, PlanningError::Internal.code);
        EXPECT_EQ(record.message, "trajectory not found, planner");
        EXPECT_EQ(record.duration, -1.0);
        EXPECT_EQ(result.error().code, PlanningError::Internal.code);
        EXPECT_EQ(result.error().description, "The initial path through the motion's waypoints cannot be timed: " +
                                                  mirvek::describe(mirvek::Result::PositionLimitsViolated) + ".");
    }
}

// An initial path of the planner's own whose position lies a hair beyond joint 2's limit (as one
// drawn within limits rounded outward to single precision) cannot be timed. It does not end the
// plan: the plan looks for a path another way, as it does for one stuck colliding, and finds one.
TEST(PlanningErrorTexts, APlannersInitialPathThatCannotBeTimedDoesNotEndThePlan) {
    for (const detail::PathOrigin origin : {detail::PathOrigin::Own, detail::PathOrigin::Policy}) {
        ArmScene scene("planning-error-texts");
        const Motion motion("p2p", scene.arm, Waypoint(scene.start), Waypoint(scene.goal));
        const Waypoint start(scene.start), goal(scene.goal);
        const std::shared_ptr<Robot> robot = scene.arm;  // the context refers to it
        const auto resolved =
            detail::resolve_request(*scene.planner, robot, motion, start, goal, std::chrono::steady_clock::now());
        ASSERT_TRUE(resolved);
        const detail::PlanContext& context = *resolved;
        const std::size_t dofs = context.dofs;
        std::vector<double> beyond = scene.start;
        beyond[2] = scene.arm->get_max_position()[2] + 3e-8;
        const detail::Budget budget = detail::Budget::for_plan(*scene.planner, context.t0);
        ASSERT_EQ(detail::search_path(context, detail::Path {{beyond}, {false}, origin}, budget)->outcome,
                  detail::Searched::Outcome::Untimed);
        const auto result =
            detail::record(context, detail::search_from_initial_path(context, {{beyond}, {false}, origin}, budget));
        ASSERT_TRUE(result) << result.error().description;
        for (std::size_t d = 0; d < dofs; ++d) {
            EXPECT_NEAR(result->positions.front()[d], scene.start[d], 1e-9);
            EXPECT_NEAR(result->positions.back()[d], scene.goal[d], 1e-9);
        }
        for (const auto& q : result->positions) {
            EXPECT_LE(q[2], scene.arm->get_max_position()[2]);
        }
    }
}

// The last joint 1e-4 rad inside a limit, moving outward at full speed (a goal: inward, so that it
// came from beyond), or a goal arriving faster than the joint may move: no profile keeps within the
// limits, whatever the path. The plan is refused at once, naming the state, before any search
// draws from the planner's generator; its paths would all share that state, and the rescue would
// search until its collision-test bound for one that could be timed.
TEST(PlanningErrorTexts, AnEndThatCannotBeTimedEndsThePlanBeforeAnySearch) {
    ArmScene scene("planning-error-texts");
    const auto min = scene.arm->get_min_position();
    const auto max = scene.arm->get_max_position();
    const double v = scene.arm->get_max_velocity()[5];
    const std::vector<double> rest(6, 0.0);
    const auto state = [&](std::vector<double> position, double at, double velocity) {
        position[5] = at;
        std::vector<double> moving = rest;
        moving[5] = velocity;
        return Waypoint(position, moving, rest);
    };
    struct Case {
        Waypoint start;
        Waypoint goal;
        bool start_named;
        std::string ending;
    };
    const std::vector<Case> cases {
        {state(scene.start, max[5] - 1e-4, v), Waypoint(scene.goal), true,
         "cannot be left within the robot's limits: joint 5 passes its upper position limit of 6.283 before it can "
         "turn."},
        {state(scene.start, min[5] + 1e-4, -v), Waypoint(scene.goal), true,
         "cannot be left within the robot's limits: joint 5 passes its lower position limit of -6.283 before it can "
         "turn."},
        {Waypoint(scene.start), state(scene.goal, max[5] - 1e-4, -v), false,
         "cannot be reached within the robot's limits: joint 5 would come from beyond its upper position limit of "
         "6.283."},
        {Waypoint(scene.start), state(scene.goal, 0.3, 1.5 * v), false,
         "cannot be reached within the robot's limits: joint 5 would come from beyond its velocity limit of 3.142."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ending);
        const auto generator = scene.planner->random_generator;
        const auto result = scene.planner->plan(Motion("p2p", scene.arm, c.start, c.goal));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, PlanningError::GoalOutsideLimits.code);
        const Waypoint& named = c.start_named ? c.start : c.goal;
        EXPECT_EQ(result.error().description, std::string(c.start_named ? "Start" : "Goal") +
                                                  " state at joint position [" + join(named.position, 4) +
                                                  "] with velocity [" + join(named.velocity, 4) +
                                                  "] and acceleration [0, 0, 0, 0, 0, 0] " + c.ending);
        EXPECT_TRUE(scene.planner->random_generator == generator);
    }
}

}  // namespace
}  // namespace orvalt::test::error_texts
