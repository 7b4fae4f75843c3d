// Low-level motions: one generator request from the motion's own settings, thinned to at most 24
// intermediate positions, with the robot moved to the goal only on success.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temporary_home.hpp"

#include <orvalt/environment/environment.hpp>
#include <orvalt/mirvek/input_parameter.hpp>
#include <orvalt/motions/low_level_motion.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/custom_robot.hpp>

#include "../../environment/scenes.hpp"

using namespace orvalt;

namespace {

// Gives the tests a robot with a single joint, so that positions are plain numbers and limits are
// easy to exceed. Each test fills in a low-level motion, hands it to the planner and looks at both
// the returned trajectory and the state left behind. That state is the robot's position and the
// planner's last duration, which a success updates and a refusal must not touch.
struct Slider {
    test::TemporaryHome home {"orvalt-low-level-test"};
    std::shared_ptr<robots::CustomRobot> robot = test::make_slider(Obstacle(Sphere(0.1f)));
    std::shared_ptr<Environment> environment;
    std::shared_ptr<Planner> planner;

    Slider() {
        robot->name = "slider";
        environment = std::make_shared<Environment>(robot);
        planner = std::make_shared<Planner>(environment, 0.01);
    }
};

//! The smallest distance of any sample to the position.
double closest(const Trajectory& trajectory, double position) {
    // The large start value also covers a trajectory without samples: it is returned unchanged and
    // fails the comparisons with 0.01.
    double best = 1e9;
    for (const auto& q : trajectory.positions) {
        best = std::min(best, std::abs(q[0] - position));
    }
    return best;
}

}  // namespace

TEST(LowLevelMotion, PlansThroughItsPositionsAndMovesTheCallersRobotToTheGoal) {
    Slider scene;
    LowLevelMotion motion("low", scene.robot, Waypoint({0.0}), Waypoint({2.0}));
    // The slider has to reverse twice: from 0 up to 1.5, back to 0.5, then up to 2.
    motion.intermediate_positions = {{1.5}, {0.5}};
    const auto result = scene.planner->plan(motion);
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_EQ(result->motion, "low");
    EXPECT_DOUBLE_EQ(result->positions.front()[0], 0.0);
    EXPECT_NEAR(result->positions.back()[0], 2.0, 1e-9);
    EXPECT_LT(closest(*result, 1.5), 0.01);
    EXPECT_LT(closest(*result, 0.5), 0.01);
    EXPECT_EQ(scene.robot->position, std::vector<double> {2.0});
    // The motion holds a robot object of its own, apart from the scene's. Planning moves the
    // scene's robot to 2 and leaves the motion's at 0.
    EXPECT_EQ(std::dynamic_pointer_cast<RobotArm>(motion.robot)->position, std::vector<double> {0.0});
    EXPECT_GT(scene.planner->last_calculation_duration, 0.0);

    // Without a robot of its own the motion plans for the environment's only robot.
    LowLevelMotion anonymous("anonymous");
    // The start is given explicitly and matches the place where the first plan left the robot.
    anonymous.start = Waypoint({2.0});
    anonymous.goal = Waypoint({-1.0});
    const auto back = scene.planner->plan(anonymous);
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->positions.back()[0], -1.0, 1e-9);
    // The trajectory ends at -1, yet the robot still stands at 2: a motion that names no robot
    // yields a plan without moving one.
    EXPECT_EQ(scene.robot->position, std::vector<double> {2.0});
}

TEST(LowLevelMotion, LongListsAreThinnedToWhatTheGeneratorTakes) {
    Slider scene;
    LowLevelMotion motion("zigzag", scene.robot, Waypoint({0.0}), Waypoint({0.0}));
    for (int k = 0; k < 30; ++k) {
        // Even steps rise slowly from about 0.507 at k = 0 to 0.693 at k = 28, and odd steps are
        // -0.5. The 30 positions exceed the 24 that may be kept, and neighbours lie on opposite
        // sides of 0.
        motion.intermediate_positions.push_back({k % 2 == 0 ? 0.2 * (k + 1) / 30.0 + 0.5 : -0.5});
    }
    const auto result = scene.planner->plan(motion);
    ASSERT_TRUE(result) << result.error().description;
    // Which positions survive the thinning is left open; the goal must still be reached exactly,
    // up to rounding.
    EXPECT_NEAR(result->positions.back()[0], 0.0, 1e-9);
}

TEST(LowLevelMotion, RefusedRequestsChangeNothing) {
    Slider scene;
    // An arbitrary but recognisable value, compared after every case below to show that a refusal
    // leaves it alone.
    scene.planner->last_calculation_duration = 7.0;
    struct Case {
        LowLevelMotion motion;
        std::int32_t code;
        std::string message;
    };
    LowLevelMotion timed("timed", scene.robot, Waypoint({0.0}), Waypoint({1.0}));
    timed.intermediate_positions = {{0.5}};
    // All positions here are valid and within the limits. The generator itself turns down the
    // combination of an intermediate position with a minimum duration, which the planner reports
    // as an internal error.
    timed.minimum_duration = 5.0;
    LowLevelMotion short_start("short", scene.robot, Waypoint(std::vector<double> {}), Waypoint({1.0}));
    LowLevelMotion long_waypoint("long", scene.robot, Waypoint({0.0}), Waypoint({1.0}));
    // The first entry fits the one joint and the second does not, so the expected message shows
    // that positions are counted from 0.
    long_waypoint.intermediate_positions = {{0.5}, {0.5, 0.5}};
    const double not_a_number = std::nan("");
    // Beyond the limits the generator drove the robot there and reported success.
    LowLevelMotion beyond("beyond", scene.robot, Waypoint({0.0}), Waypoint({12.0}));
    LowLevelMotion through_beyond("through", scene.robot, Waypoint({0.0}), Waypoint({1.0}));
    // Again the second entry is the bad one: -11 lies below the lower limit of -10, while start
    // and goal are fine.
    through_beyond.intermediate_positions = {{0.5}, {-11.0}};
    LowLevelMotion nan_intermediate("nan", scene.robot, Waypoint({0.0}), Waypoint({1.0}));
    // Comparisons with nan are false, so a check for "below the minimum or above the maximum"
    // would let it through. It must be refused all the same.
    nan_intermediate.intermediate_positions = {{not_a_number}};
    LowLevelMotion nan_start("nan start", scene.robot, Waypoint({not_a_number}), Waypoint({1.0}));
    // The position 0 is valid; the second argument is the start velocity, and its infinite value
    // is what has to be caught.
    LowLevelMotion moving_start("moving", scene.robot, Waypoint({0.0}, {std::numeric_limits<double>::infinity()}),
                                Waypoint({1.0}));
    // The list stores copies of the motions, so their settings must be complete before this point.
    const std::vector<Case> cases {
        {beyond, PlanningError::GoalOutsideLimits.code,
         "Goal position [12] is outside of the robot's limits of [-10] and [10] at joint 0."},
        {through_beyond, PlanningError::GoalOutsideLimits.code,
         "Intermediate position 1 [-11] is outside of the robot's limits of [-10] and [10] at joint 0."},
        {nan_intermediate, PlanningError::GoalOutsideLimits.code,
         "Intermediate position 0 [nan] is outside of the robot's limits of [-10] and [10] at joint 0."},
        {nan_start, PlanningError::GoalOutsideLimits.code,
         "Start position [nan] has the value nan at joint 0, which is not a valid joint value."},
        {moving_start, PlanningError::GoalOutsideLimits.code,
         "Start velocity [inf] has the value inf at joint 0, which is not a valid joint value."},
        {timed, PlanningError::Internal.code,
         "The low-level motion 'timed' cannot be timed: " + mirvek::describe(mirvek::Result::InvalidInput) + "."},
        {short_start, PlanningError::DegreesOfFreedom.code,
         "The low-level motion's start position has 0 values, but the robot has 1 degrees of freedom."},
        {long_waypoint, PlanningError::DegreesOfFreedom.code,
         "The low-level motion's intermediate position 1 has 2 values, but the robot has 1 degrees of freedom."},
    };
    // The cases share one scene, and the state is compared after each of them, so a change is
    // reported under the case that made it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto result = scene.planner->plan(c.motion);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_EQ(result.error().description, c.message);
        EXPECT_EQ(scene.robot->position, std::vector<double> {0.0});
        EXPECT_EQ(scene.planner->last_calculation_duration, 7.0);
    }
}
