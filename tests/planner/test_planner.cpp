// The planner object and the request checks, initial paths and stored policies of point-to-point
// planning, on robots whose geometry is known by hand: sliders and a two-axis gantry.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/planner/telemetry.hpp>
#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/sampling/policy.hpp>

#include "../environment/scenes.hpp"
#include "gantry.hpp"

using namespace orvalt;
using test::make_gantry;
using test::make_slider;

namespace {

//! Every planner of these tests writes its telemetry file into a directory of its own.
class PlannerTest : public ::testing::Test {
protected:
    // Stands in for the user's home: the planners put their `.orvalt` directory below it, and
    // tests look there to see whether anything was written.
    std::filesystem::path home;

    void SetUp() override {
        // Process id and test name together keep tests apart, also when several test processes run
        // at the same time.
        home =
            std::filesystem::temp_directory_path() / ("orvalt-planner-test-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removes what an earlier run with the same process id may have left. The directory is
        // then created, because a planner refuses a home that does not exist.
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        ::setenv("ORVALT_HOME_DIRECTORY", home.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("ORVALT_HOME_DIRECTORY");
        ::unsetenv("ORVALT_PARALLELIZATION");
        std::filesystem::remove_all(home);
    }
};

// Runs the call and returns the message of the library's own exception. A call that does not throw
// gives a text that matches no expected message, and other exception types pass through and fail
// the test.
std::string error_message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const OrvaltError& error) {
        return error.message;
    }
    return "no error";
}

// Compares the first and last positions with the requested ones, within 1e-9 per joint.
bool ends_at(const Trajectory& trajectory, const std::vector<double>& start, const std::vector<double>& goal) {
    auto near = [](const std::vector<double>& a, const std::vector<double>& b) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (std::abs(a[i] - b[i]) > 1e-9) {
                return false;
            }
        }
        return a.size() == b.size();
    };
    // The test for emptiness comes first, since reading the first or last position of an empty
    // trajectory is undefined.
    return !trajectory.positions.empty() && near(trajectory.positions.front(), start) &&
           near(trajectory.positions.back(), goal);
}

}  // namespace

TEST_F(PlannerTest, ControlPeriodsOutsideTheirRangeAreRefusedFirst) {
    auto robot = make_slider(Obstacle(Sphere(0.1f)));
    const std::string message = "Please specify a valid 'delta_time' parameter for the control rate.";
    // NaN compares false with everything, so a check that only looks for values too small or too
    // large would let it pass.
    for (const double bad : {0.0, -0.01, 1000.5, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(error_message_of([&] { Planner(robot, bad); }), message);
    }
    // A refused planner leaves no telemetry file behind: nothing starts before the checks.
    EXPECT_FALSE(std::filesystem::exists(home / ".orvalt"));

    // Without a period the planner has to derive one from the environment, so a null one must be
    // caught before it is used.
    EXPECT_EQ(error_message_of([&] { Planner(std::shared_ptr<Environment> {}); }),
              "Please pass a valid 'robot' to the planner.");
    EXPECT_EQ(error_message_of([&] { Planner(std::shared_ptr<Environment> {}, 0.01); }),
              "Please pass a valid 'robot' to the planner.");
    // Without robots the derived period is infinite, and that check comes first.
    auto empty = std::make_shared<Environment>(std::set<std::shared_ptr<Robot>> {});
    EXPECT_EQ(error_message_of([&] { Planner {empty}; }), message);
    // The explicit period passes the first check, which brings the missing robot to light; the
    // call above fails on its infinite period instead.
    EXPECT_EQ(error_message_of([&] { Planner(empty, 0.01); }), "Please pass a valid 'robot' to the planner.");
    EXPECT_FALSE(std::filesystem::exists(home / ".orvalt"));

    // The upper bound itself is valid, while 1000.5 above was refused. The value must be kept
    // exactly as given.
    for (const double good : {1e-9, 0.004, 1000.0}) {
        EXPECT_EQ(Planner(robot, good).delta_time, good);
    }
}

TEST_F(PlannerTest, ThePeriodSuitsTheFastestRobot) {
    auto fast = make_slider(Obstacle(Sphere(0.1f)));
    fast->name = "fast";
    // A rate of 500 per second gives a period of 0.002 s; the 125 set below gives 0.008 s.
    fast->control_rate = 500.0;
    auto slow = make_slider(Obstacle(Sphere(0.1f)), {0, 1, 0}, Frame::from_translation(0, 5, 0));
    slow->name = "slow";
    slow->control_rate = 125.0;
    auto plain = make_slider(Obstacle(Sphere(0.1f)));

    EXPECT_DOUBLE_EQ(Planner {fast}.delta_time, 0.002);
    // A robot without a control rate of its own falls back to 0.01 s.
    EXPECT_DOUBLE_EQ(Planner {plain}.delta_time, 0.01);
    const std::set<std::shared_ptr<Robot>> both {fast, slow};
    // With both robots the shorter period wins, 0.002 against 0.008, so that the faster one gets a
    // sample in each of its cycles.
    EXPECT_DOUBLE_EQ(Planner {std::make_shared<Environment>(both)}.delta_time, 0.002);
    // The smallest period over no robots stays at infinity, which the constructor then refuses.
    EXPECT_TRUE(std::isinf(delta_time_from_robots({})));
}

TEST_F(PlannerTest, ANewPlannerHasTheDefaultParametersAndTelemetryOff) {
    const Planner planner(make_slider(Obstacle(Sphere(0.1f))), 0.01);
    EXPECT_EQ(planner.last_calculation_duration, 0.0);
    EXPECT_TRUE(planner.last_intermediate_positions.empty());
    // These values are pinned exactly, so a changed default has to be changed here as well.
    EXPECT_EQ(planner.pre_eps_steering, 1000.0);
    EXPECT_EQ(planner.pre_eps_collision, 3.33);
    EXPECT_EQ(planner.pre_max_steps, 16384.0);
    EXPECT_EQ(planner.pre_optimization_steps, 512u);
    EXPECT_EQ(planner.initial_perturbation_scale, 0.04);
    EXPECT_EQ(planner.perturbation_change_steps, 256u);
    EXPECT_EQ(planner.perturbation_scale_change, 0.01);
    EXPECT_EQ(planner.max_optimization_steps, 5120u);
    EXPECT_EQ(planner.max_break_steps, 1024u);
    EXPECT_EQ(planner.meaningful_loss_improvement, 0.01);
    EXPECT_FALSE(planner.min_calculation_duration);
    EXPECT_FALSE(planner.max_calculation_duration);
    EXPECT_TRUE(planner.motions.empty());
    EXPECT_TRUE(planner.policies.empty());
    // Comparing engines compares their states, so equality means that a new planner draws the same
    // sequence as one seeded with 1.
    EXPECT_EQ(planner.random_generator, std::minstd_rand0(1));
    ASSERT_TRUE(planner.plan_logger);
    EXPECT_FALSE(planner.plan_logger->enabled);
    EXPECT_EQ(planner.parallelization, 1);
}

TEST_F(PlannerTest, ParallelizationReadsTheLeadingNumberOfItsSetting) {
    // Leading blanks and a plus sign are accepted and text after the digits is ignored, so "
    // +12abc" reads as 12. Text without a number falls back to 1, as does 99999999999, which
    // exceeds a 32-bit integer, while 2147483647 just fits. Negative numbers are kept.
    const std::vector<std::pair<std::string, std::int64_t>> cases {
        {"8", 8}, {"  +12abc", 12}, {"-3", -3}, {"abc", 1}, {"", 1}, {"99999999999", 1}, {"2147483647", 2147483647},
    };
    auto robot = make_slider(Obstacle(Sphere(0.1f)));
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        ::setenv("ORVALT_PARALLELIZATION", text.c_str(), 1);
        // The setting is read on construction, so each case needs a new planner.
        EXPECT_EQ(Planner(robot, 0.01).parallelization, expected);
    }
}

TEST_F(PlannerTest, AHomeSettingThatCannotHoldTheUserDirectoryIsNamed) {
    // The telemetry file lives under the configured home: a missing one is the caller's setting to
    // fix, which the error names with the path.
    auto robot = make_slider(Obstacle(Sphere(0.1f)));
    // Only `home` itself was created in the setup, so this path below it does not exist.
    const std::string missing = (home / "missing").string();
    ::setenv("ORVALT_HOME_DIRECTORY", missing.c_str(), 1);
    const std::string message = error_message_of([&] { Planner(robot, 0.01); });
    EXPECT_EQ(message, "The directory of the setting ORVALT_HOME_DIRECTORY, '" + missing +
                           "', cannot hold the library's user directory '" + missing +
                           "/.orvalt': No such file or directory. Set ORVALT_HOME_DIRECTORY to an existing directory.");
}

TEST_F(PlannerTest, SeedsFollowTheGeneratorsOwnRule) {
    Planner planner(make_slider(Obstacle(Sphere(0.1f))), 0.01);
    // The generator takes its seed modulo 2147483647 and replaces a result of 0 by 1. Therefore
    // 2147483647 gives 1 like 0 does, and 2147483650 leaves a remainder of 3.
    for (const auto& [seed, state] :
         std::vector<std::pair<std::uint32_t, std::uint32_t>> {{0, 1}, {2147483647, 1}, {5, 5}, {2147483650u, 3}}) {
        planner.set_seed(seed);
        EXPECT_EQ(planner.random_generator, std::minstd_rand0(state)) << seed;
    }
}

TEST_F(PlannerTest, RequestsThatCannotBePlannedAreReturnedWithTheirMessage) {
    auto robot = make_gantry();
    auto environment = std::make_shared<Environment>(robot);
    // The pillar covers x from -0.1 to 0.1 and y from 1.9 to 2.1, so the point (0, 2) is its
    // centre and the line y = 1 passes well clear of it.
    environment->add_obstacle(Obstacle("pillar", Box(0.2f, 0.2f, 1.0f), Frame::from_translation(0, 2, 0)));
    Planner planner(environment, 0.01);
    const Motion motion("m", robot, Waypoint({1.0, 1.0}), Waypoint({-1.0, 1.0}));

    struct Case {
        std::vector<double> start, goal;
        std::int32_t code;
        std::string message;
    };
    // Each case breaks one rule. The third goal exceeds the limit of 3 by only 0.000003 and is
    // still refused, although the message shows it rounded to 3.
    const std::vector<Case> cases {
        {{1.0},
         {-1.0, 1.0},
         PlanningError::DegreesOfFreedom.code,
         "Start waypoint has different degrees of freedom (1) than the robot (2)."},
        {{1.0, 1.0},
         {-1.0, 1.0, 0.0},
         PlanningError::DegreesOfFreedom.code,
         "Goal waypoint has different degrees of freedom (3) than the robot (2)."},
        {{1.0, 1.0},
         {-1.0, 3.000003},
         PlanningError::GoalOutsideLimits.code,
         "Goal position [-1, 3] is outside of the robot's limits of [-3, -3] and [3, 3]."},
        {{0.0, 2.0},
         {-1.0, 1.0},
         PlanningError::Collision.code,
         "Start state at joint position [0, 2] is in collision due to obstacles 'sphere' and 'pillar'. "},
        {{1.0, 1.0},
         {0.05, 2.0},
         PlanningError::Collision.code,
         "Goal state at joint position [0.05, 2] is in collision due to obstacles 'sphere' and 'pillar'. "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Start and goal come from the arguments and need not match those of the motion, which is
        // why one motion serves all cases.
        const auto result = planner.plan_collision_free(Waypoint(c.start), Waypoint(c.goal), robot, motion);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_EQ(result.error().description, c.message);
    }

    // A start outside the limits is refused as the goal is; a goal on a limit is inside.
    const auto outside_start = planner.plan_collision_free(Waypoint({3.5, 1.0}), Waypoint({3.0, 1.0}), robot, motion);
    ASSERT_FALSE(outside_start);
    // A start outside the limits has an error code of its own, different from the one for a goal.
    EXPECT_EQ(outside_start.error().code, PlanningError::JointLimitsExceeded.code);
    EXPECT_EQ(outside_start.error().description,
              "Start position [3.5, 1] is outside of the robot's limits of [-3, -3] and [3, 3].");
    const auto on_limit = planner.plan_collision_free(Waypoint({2.5, 1.0}), Waypoint({3.0, 1.0}), robot, motion);
    ASSERT_TRUE(on_limit) << on_limit.error().description;

    Motion many = motion;
    // Four waypoints are one more than supported. All of them are free, so only their number can
    // be the reason for the refusal.
    many.waypoints.assign(4, Waypoint({0.0, 1.0}));
    const auto too_many = planner.plan_collision_free(Waypoint({1.0, 1.0}), Waypoint({-1.0, 1.0}), robot, many);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().code, PlanningError::NotSupported.code);
    EXPECT_EQ(too_many.error().description, "Currently, only up to 3 intermediate waypoints are supported.");

    Motion blocked = motion;
    // The centre of the pillar, so that the waypoint collides while start and goal are free.
    blocked.waypoints = {Waypoint({0.0, 2.0})};
    const auto colliding_waypoint =
        planner.plan_collision_free(Waypoint({1.0, 1.0}), Waypoint({-1.0, 1.0}), robot, blocked);
    ASSERT_FALSE(colliding_waypoint);
    EXPECT_EQ(colliding_waypoint.error().description, "Intermediate waypoint is in collision.");
}

// A plan between points, called on its own, tells how long it took, whether it found its
// trajectory directly, by the search around the pillar, or none.
TEST_F(PlannerTest, PlansBetweenPointsSetTheirCalculationDuration) {
    auto robot = make_gantry();
    auto environment = std::make_shared<Environment>(robot);
    environment->add_obstacle(Obstacle("pillar", Box(0.2f, 0.2f, 1.0f), Frame::from_translation(0, 2, 0)));
    Planner planner(environment, 0.01);
    struct Case {
        std::string what;
        std::vector<double> start, goal;
        std::uint64_t steps;
        bool found;
    };
    // At y = 1 the straight move is free, at y = 2 it runs through the pillar. With 0 optimization
    // steps the search cannot leave the pillar, which gives the failing case on the same points.
    for (const Case& c : {Case {"direct", {1.0, 1.0}, {-1.0, 1.0}, 5120, true},
                          Case {"around the pillar", {1.0, 2.0}, {-1.0, 2.0}, 5120, true},
                          Case {"no steps to get free", {1.0, 2.0}, {-1.0, 2.0}, 0, false}}) {
        SCOPED_TRACE(c.what);
        planner.max_optimization_steps = c.steps;
        // A negative value cannot be a measurement, so a positive one afterwards comes from this
        // call. Resetting it in each round keeps the previous case from passing for the next.
        planner.last_calculation_duration = -5.0;
        const Motion motion("m", robot, Waypoint(c.start), Waypoint(c.goal));
        const auto result = planner.plan_collision_free(Waypoint(c.start), Waypoint(c.goal), robot, motion);
        EXPECT_EQ(result.has_value(), c.found);
        EXPECT_GT(planner.last_calculation_duration, 0.0);
    }
}

// A direct move is refused wherever along it a post stands: about its middle by a few poses at
// once, elsewhere by the verification of the whole trajectory. Either way the plan goes around.
TEST_F(PlannerTest, DirectMovesThatCollideAnywhereAreRefused) {
    // Each post stands on the line y = 1 between x = 1 and x = -1: one in the middle, the others
    // towards either end.
    for (const double x : {0.0, 0.37, -0.62, 0.81, -0.86}) {
        SCOPED_TRACE(x);
        auto robot = make_gantry();
        auto environment = std::make_shared<Environment>(robot);
        environment->add_obstacle(Obstacle("post", Box(0.02f, 0.02f, 1.0f), Frame::from_translation(x, 1, 0)));
        Planner planner(environment, 0.01);
        const Motion motion("m", robot, Waypoint({1.0, 1.0}), Waypoint({-1.0, 1.0}));
        const auto result = planner.plan_collision_free(Waypoint({1.0, 1.0}), Waypoint({-1.0, 1.0}), robot, motion);
        ASSERT_TRUE(result.has_value());
        std::size_t colliding = 0;
        // Asks the environment about every sample of the result, independent of the checks the
        // planner made itself.
        for (const auto& position : result->positions) {
            colliding += environment->check_collision(robot, position) ? 1 : 0;
        }
        EXPECT_EQ(colliding, 0u);
    }
}

TEST_F(PlannerTest, MovingRobotsThatTheChecksCannotPoseAreRefused) {
    auto robot = make_gantry();
    robot->name = "gantry";
    // Its base lies at y = -3, away from the gantry's line at y = 1, so the last plan of this test
    // can succeed beside it.
    auto mover = make_slider(Obstacle(Sphere(0.1f)), {1, 0, 0}, Frame::from_translation(0, -3, 0));
    mover->name = "mover";
    auto stray = make_slider(Obstacle(Sphere(0.1f)));
    stray->name = "stray";
    // The stray robot is left out of the set on purpose; the first case depends on that.
    auto environment = std::make_shared<Environment>(std::set<std::shared_ptr<Robot>> {robot, mover});
    Planner planner(environment, 0.01);
    const Motion motion("m", robot, Waypoint({1.0, 1.0}), Waypoint({-1.0, 1.0}));

    // Builds a trajectory with one row per second. Velocities and accelerations reuse the position
    // rows, which gives them matching shapes without meaningful values.
    const auto moving = [](std::size_t dofs, std::vector<std::vector<double>> positions) {
        Trajectory trajectory(dofs);
        for (std::size_t i = 0; i < positions.size(); ++i) {
            trajectory.times.push_back(double(i));
        }
        // The size is unsigned, so subtracting 1 from an empty list would wrap around to a huge
        // duration.
        trajectory.duration = positions.empty() ? 0.0 : double(positions.size() - 1);
        trajectory.positions = positions;
        trajectory.velocities = positions;
        trajectory.accelerations = positions;
        return trajectory;
    };
    struct Case {
        DynamicRobotTrajectory entry;
        std::string message;
    };
    // The cases break one requirement after the other: a robot of the environment, matching
    // degrees of freedom, full rows, and at least one row. The second row of the third case is
    // empty, so the message names row 1, counted from 0.
    const std::vector<Case> cases {
        {{moving(1, {{0.0}, {1.0}}), stray, 0.0},
         "The dynamic robot trajectory 0 moves the robot 'stray', which is not in the planner's environment, so no "
         "collision with it could be found."},
        {{moving(0, {{}, {}}), mover, 0.0},
         "The dynamic robot trajectory 0 has 0 degrees of freedom, but its robot 'mover' has 1."},
        {{moving(1, {{0.0}, {}}), mover, 0.0},
         "Row 1 of the positions of the dynamic robot trajectory 0 has 0 values, but its robot 'mover' has 1 joints."},
        {{moving(1, {}), mover, 0.0},
         "The dynamic robot trajectory 0 has 0 position rows and 0 time stamps; it needs one row per time stamp and "
         "at least one."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        planner.dynamic_robot_trajectories = {c.entry};
        // These are faults in the planner's settings and not in the request, so they are thrown
        // instead of returned as a planning error.
        EXPECT_EQ(error_message_of([&] { (void)planner.plan(motion); }), c.message);
    }
    // The robot moving far from the gantry's way is no obstacle.
    planner.dynamic_robot_trajectories = {{moving(1, {{0.0}, {1.0}}), mover, 0.0}};
    const auto result = planner.plan(motion);
    ASSERT_TRUE(result) << result.error().description;
}

TEST_F(PlannerTest, AMotionThatIgnoresCollisionsIsNeverTestedForThem) {
    auto robot = make_gantry();
    auto environment = std::make_shared<Environment>(robot);
    // The wall covers x from -0.05 to 0.05 and y from -2 to 2, so every straight move along y = 1
    // from one side to the other goes through it.
    environment->add_obstacle(Obstacle("wall", Box(0.1f, 4.0f, 1.0f), Frame::from_translation(0, 0, 0)));
    Planner planner(environment, 0.01);
    Motion motion("m", robot, Waypoint({1.0, 1.0}), Waypoint({-1.0, 1.0}));
    motion.ignore_collisions = true;

    // The start touches the wall and the straight move crosses it: both are accepted.
    const auto result = planner.plan_collision_free(Waypoint({0.05, 1.0}), Waypoint({-1.0, 1.0}), robot, motion);
    ASSERT_TRUE(result) << result.error().description;
    // The trajectory begins at the start passed in, x = 0.05, and not at the motion's own start at
    // x = 1.
    EXPECT_TRUE(ends_at(*result, {0.05, 1.0}, {-1.0, 1.0}));
    // Without intermediate positions the path is the direct move; nothing led it around the wall.
    EXPECT_TRUE(planner.last_intermediate_positions.empty());
}

TEST_F(PlannerTest, AFreeMoveIsTheDirectProfile) {
    auto robot = make_gantry();
    Planner planner(robot, 0.01);
    const Motion motion("m", robot, Waypoint({1.0, 1.0}), Waypoint({-1.0, 1.0}));
    // A leftover from an imagined earlier plan: a direct solution has to clear it, or a caller
    // would read positions that do not belong to the result.
    planner.last_intermediate_positions = {{9.0, 9.0}};
    const auto result = planner.plan_collision_free(Waypoint({1.0, 1.0}), Waypoint({-1.0, 1.0}), robot, motion);
    ASSERT_TRUE(result);
    EXPECT_TRUE(ends_at(*result, {1.0, 1.0}, {-1.0, 1.0}));
    EXPECT_EQ(result->motion, "m");
    EXPECT_TRUE(planner.last_intermediate_positions.empty());
    // Sampled every control period from 0, the last sample at the end.
    EXPECT_NEAR(result->times[1] - result->times[0], 0.01, 1e-12);
    // The duration is rarely a whole number of periods, so the last sample is placed on the end
    // itself and not on the next multiple.
    EXPECT_DOUBLE_EQ(result->times.back(), result->duration);
}

TEST_F(PlannerTest, TheMotionsWaypointsStayExactlyInTheSolution) {
    auto robot = make_gantry();
    Planner planner(robot, 0.01);
    Motion motion("m", robot, Waypoint({1.0, 1.0}), Waypoint({-1.0, 1.0}));
    // This scene has no obstacle; the waypoint at (0, 2) alone pulls the path away from the
    // straight line y = 1.
    motion.waypoints = {Waypoint({0.0, 2.0})};
    planner.max_optimization_steps = 300;
    const auto result = planner.plan_collision_free(Waypoint({1.0, 1.0}), Waypoint({-1.0, 1.0}), robot, motion);
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_TRUE(ends_at(*result, {1.0, 1.0}, {-1.0, 1.0}));
    const auto& path = planner.last_intermediate_positions;
    ASSERT_GE(path.size(), 1u);
    // The search looks for exactly equal values, so a waypoint shifted even slightly by the
    // optimization would not be found.
    EXPECT_NE(std::find(path.begin(), path.end(), std::vector<double> {0.0, 2.0}), path.end());
    // The trajectory passes the waypoint within a control period's travel.
    const auto closest = result->positions[result->get_step_closest_to({0.0, 2.0})];
    // At a speed of 1 per axis, both axes together travel at most 0.01 times the square root of 2,
    // about 0.0141, in one period. The nearest sample cannot be farther from a waypoint on the
    // path.
    EXPECT_LT(std::hypot(closest[0], closest[1] - 2.0), 0.01 * std::sqrt(2.0) + 1e-9);
}

TEST_F(PlannerTest, AFreeSearchWhoseCandidatesAllCollideWhereTheyStandStops) {
    // Perturbed a hundred times their range, the intermediate positions land on the limits of
    // the gantry's box, which a frame of walls fills; the path around the pillar stays free. No
    // candidate is ever timed, so the free search's counters stand still and only the run of
    // rejected steps tells that it has stalled.
    auto robot = make_gantry();
    auto environment = std::make_shared<Environment>(robot);
    // The pillar covers x from -0.3 to 0.3 and y from 1.2 to 1.8. The straight line from (-1, 0.8)
    // to (1, 2.2) passes through its centre at (0, 1.5).
    environment->add_obstacle(Obstacle("pillar", Box(0.6f, 0.6f, 1.0f), Frame::from_translation(0, 1.5, 0)));
    // The left wall reaches from x = -3.0 to -2.7, so it covers the joint limit at -3; the other
    // three do the same on their sides.
    for (const auto& [name, x, y, width, height] :
         std::vector<std::tuple<std::string, double, double, float, float>> {{"left", -2.85, 0.0, 0.3f, 6.2f},
                                                                             {"right", 2.85, 0.0, 0.3f, 6.2f},
                                                                             {"bottom", 0.0, -2.85, 6.2f, 0.3f},
                                                                             {"top", 0.0, 2.85, 6.2f, 0.3f}}) {
        environment->add_obstacle(Obstacle(name, Box(width, height, 1.0f), Frame::from_translation(x, y, 0)));
    }
    Planner planner(environment, 0.01);
    planner.initial_perturbation_scale = 100.0;
    // Set so high that a search ending at this limit can be told from one that stops by itself, by
    // the number of random draws.
    planner.max_optimization_steps = 100000;
    Motion motion("m", robot, Waypoint({-1.0, 0.8}), Waypoint({1.0, 2.2}));
    // Going up to (-1, 2.2) first and then across passes above the pillar's top edge at 1.8, so
    // the search begins with a free path.
    motion.initial_waypoints = std::vector<Point> {Waypoint({-1.0, 2.2})};
    planner.set_seed(5);
    // A copy of the generator's state before planning; replaying it later counts the draws the
    // search made.
    const auto seeded = planner.random_generator;

    const auto result = planner.plan_collision_free(Waypoint({-1.0, 0.8}), Waypoint({1.0, 2.2}), robot, motion);
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_TRUE(ends_at(*result, {-1.0, 0.8}, {1.0, 2.2}));

    // Every step draws the two joints' perturbations, a few outputs of the generator each. A
    // search that stops after `max_break_steps` rejected steps draws some thousands; one that runs
    // out its step limit, hundreds of thousands.
    auto generator = seeded;
    std::size_t outputs = 0;
    // Advances the copy until it reaches the planner's state. The cap ends the loop when the
    // search drew far more, and lies between the thousands and the hundreds of thousands to be
    // told apart.
    while (generator != planner.random_generator && outputs < 60000) {
        generator();
        ++outputs;
    }
    // Equal states mean the planner's state was reached within the cap; otherwise the loop ended
    // at 60000 draws.
    EXPECT_EQ(generator, planner.random_generator) << "the search took more than " << outputs << " draws";
    // The lower bound, 4096 with 1024 break steps, shows that the search really ran and did not
    // return its initial path at once.
    EXPECT_GT(outputs, 4 * planner.max_break_steps);
}

TEST_F(PlannerTest, AWorldLeftOnTheCoarseStepDoesNotHideCollisionsFromAPlan) {
    // The slider's tiny sphere crosses a thin plate at constant speed; the plate lies between two
    // samples 0.04 s apart, so that only the fine step of 0.01 s sees it.
    auto robot = make_slider(Obstacle(Sphere(0.002f)));
    robot->name = "slider";
    // With these limits the slider reaches its full speed within a small part of a second, so that
    // it is cruising at the times sampled below.
    robot->nominal_max_acceleration = {50.0};
    robot->nominal_max_jerk = {500.0};
    robot->set_speed(1.0);
    auto environment = std::make_shared<Environment>(robot);
    // A thick wall the first plan cannot pass, far from the second plan.
    environment->add_obstacle(Obstacle("wall", Box(0.5f, 1.0f, 1.0f), Frame::from_translation(5.0, 0, 0)));
    Planner planner(environment, 0.01);
    // A slider has no way around the wall, so a few steps are enough to end in failure.
    planner.max_optimization_steps = 20;
    const Motion motion("m", robot, Waypoint({4.0}), Waypoint({6.0}));

    const auto blocked = planner.plan_collision_free(Waypoint({4.0}), Waypoint({6.0}), robot, motion);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().code, PlanningError::PathNotFound.code);
    // The search asks its questions at steps of its own: a plan that ends colliding leaves the
    // world's settings as they were.
    EXPECT_EQ(environment->collision->time_step, 0.01);

    // Find where the free straight move stands at two samples 0.04 s apart while cruising.
    mirvek::InputParameter input(1);
    // The same move from -3 to 3 that is planned at the end, computed here directly to learn where
    // its samples fall.
    input.current_position = {-3.0};
    input.target_position = {3.0};
    input.max_velocity = robot->max_velocity;
    input.max_acceleration = robot->max_acceleration;
    input.max_jerk = robot->max_jerk;
    input.synchronization = mirvek::Synchronization::Phase;
    mirvek::Mirvek generator(1, 0.01);
    mirvek::Trajectory profile(1);
    ASSERT_EQ(generator.calculate(input, profile), mirvek::Result::Success);
    std::vector<double> p1(1), p2(1), v(1), a(1);
    profile.at_time(2.0, p1, v, a);
    profile.at_time(2.04, p2, v, a);
    const double middle = (p1[0] + p2[0]) / 2.0;
    // A distance of 0.04 in 0.04 s confirms constant speed, on which the place of the plate
    // depends: its middle is then reached halfway between the two samples, at 2.02 s.
    ASSERT_NEAR(p2[0] - p1[0], 0.04, 1e-9);
    // Half the plate and the sphere's radius are 0.002 each, so they meet only within 0.004 of the
    // middle. Samples 0.04 s apart stand 0.02 away on either side and miss it, while a step of
    // 0.01 s has one at the middle.
    environment->add_obstacle(Obstacle("plate", Box(0.004f, 1.0f, 1.0f), Frame::from_translation(middle, 0, 0)));

    // Set by a caller: distances on and samples 0.04 s apart.
    environment->collision->enable_distance(true);
    environment->collision->time_step = 0.04;
    EXPECT_FALSE(environment->collision->check_trajectory(robot, profile, {}));  // the coarse step misses it
    environment->collision->time_step = 0.01;
    EXPECT_TRUE(environment->collision->check_trajectory(robot, profile, {}));
    // Back to the coarse step before planning, so that a planner relying on the caller's setting
    // would miss the plate.
    environment->collision->time_step = 0.04;

    // The slider moves along one line only, so no path avoids the plate and any trajectory found
    // would have crossed it.
    const auto crossing = planner.plan_collision_free(Waypoint({-3.0}), Waypoint({3.0}), robot, motion);
    ASSERT_FALSE(crossing) << "the plate was crossed";
    EXPECT_EQ(crossing.error().code, PlanningError::PathNotFound.code);
    // The caller's value has to be back after the plan, even though the plan failed.
    EXPECT_EQ(environment->collision->time_step, 0.04);
}

TEST_F(PlannerTest, APathIsReturnedOnlyWhenFreeBetweenTheSearchsChecks) {
    // A thin plate that the straight move crosses between two checks 0.01 s apart.
    auto robot = make_gantry(0.001f);
    auto environment = std::make_shared<Environment>(robot);
    Planner planner(environment, 0.01);
    const Motion motion("m", robot, Waypoint({-2.0, 0.5}), Waypoint({2.0, 0.5}));

    // Computes the direct move by itself, so that the plate can be set between two of its samples.
    mirvek::InputParameter input(2);
    input.current_position = {-2.0, 0.5};
    input.target_position = {2.0, 0.5};
    input.max_velocity = robot->max_velocity;
    input.max_acceleration = robot->max_acceleration;
    input.max_jerk = robot->max_jerk;
    // Both axes follow one straight line in phase; here only x changes and y stays at 0.5.
    input.synchronization = mirvek::Synchronization::Phase;
    mirvek::Mirvek generator(2, 0.01);
    mirvek::Trajectory profile(2);
    ASSERT_EQ(generator.calculate(input, profile), mirvek::Result::Success);
    std::vector<double> p1(2), p2(2), v(2), a(2);
    profile.at_time(2.0, p1, v, a);
    profile.at_time(2.01, p2, v, a);
    ASSERT_NEAR(p2[0] - p1[0], 0.01, 1e-9);
    // The samples stand 0.005 to either side of a plate only 0.002 thick, so neither touches it.
    // It covers y from 0.2 to 0.8, which leaves the gantry room to pass around it.
    environment->add_obstacle(
        Obstacle("plate", Box(0.002f, 0.6f, 1.0f), Frame::from_translation((p1[0] + p2[0]) / 2.0, 0.5, 0.0)));
    ASSERT_FALSE(environment->collision->check_trajectory(robot, profile, {}));  // missed at 0.01 s

    planner.set_seed(3);
    const auto result = planner.plan_collision_free(Waypoint({-2.0, 0.5}), Waypoint({2.0, 0.5}), robot, motion);
    ASSERT_TRUE(result) << result.error().description;
    // Intermediate positions exist only when the search changed the path, so an empty list would
    // mean that the direct move through the plate was accepted.
    EXPECT_FALSE(planner.last_intermediate_positions.empty()) << "the straight move was returned";
    std::vector<double> q;
    // Ten times finer than the step that missed the plate: at a speed of 1 the gantry moves about
    // 0.001 between two checks, less than the plate's thickness.
    for (double t = 0.0; t <= result->duration; t += 0.001) {
        result->at_time(t, q);
        ASSERT_FALSE(environment->check_collision(robot, q)) << "at " << t << " s";
    }
}

TEST_F(PlannerTest, TelemetryIsTurnedOnOnlyByItsSetting) {
    auto robot = make_slider(Obstacle(Sphere(0.1f)));
    ::setenv("ORVALT_TELEMETRY_DAEMON", "/bin/true", 1);
    ::setenv("ORVALT_TELEMETRY_ACCOUNT", "cell-7", 1);
    // Each setting is followed by a new planner, because telemetry is decided on construction.
    for (const auto& [text, enabled] :
         std::vector<std::pair<std::string, bool>> {{"0", false}, {"off", false}, {"1", true}, {"true", true}}) {
        ::setenv("ORVALT_TELEMETRY", text.c_str(), 1);
        const Planner planner(robot, 0.01);
        EXPECT_EQ(planner.plan_logger->enabled, enabled) << text;
        if (enabled) {
            EXPECT_EQ(planner.plan_logger->account, "cell-7");
        }
    }
    ::setenv("ORVALT_API_KEY", "cell-7", 1);
    // The variable set just before is refused while telemetry is still turned on from the last
    // round, so construction itself throws.
    EXPECT_THROW(Planner(robot, 0.01), OrvaltError);
    // The teardown clears only the home and parallelization settings, so these have to be removed
    // here or they would reach later tests in the same process.
    for (const char* name :
         {"ORVALT_TELEMETRY", "ORVALT_TELEMETRY_ACCOUNT", "ORVALT_TELEMETRY_DAEMON", "ORVALT_API_KEY"}) {
        ::unsetenv(name);
    }
    // Collects child processes that have already ended, so they do not remain as zombies. The flag
    // keeps the call from waiting: it returns 0 while children still run and -1 when there are
    // none, and both end the loop.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}
