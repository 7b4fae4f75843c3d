// Linear motions: the tool on a straight line, joints within their velocity limits, collisions
// checked when asked for, and the robot moved only when the motion succeeds.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sample_limits.hpp"
#include "temporary_home.hpp"

#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/linear_motion.hpp>
#include <orvalt/planner/motion_kinds/linear_motion.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/planner/sections/speed_limit.hpp>
#include <orvalt/robots/dual_arm.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

using namespace orvalt;

namespace {

// Four of the five tests here share a scene of one arm, its environment, a planner and two joint
// positions that a straight tool line connects. Some tests call the planner, which also checks
// collisions when asked and moves the arm. Others call the underlying planning function directly,
// to look at timing and limits alone. Refused requests must leave the arm's position as it was.
// The last test builds its own planner for two arms and takes just the start position from the
// scene.
struct LineScene {
    test::TemporaryHome home {"orvalt-linear-motion-test"};
    std::shared_ptr<RobotArm> arm = std::make_shared<robots::UniversalUR10e>();
    std::shared_ptr<Environment> environment;
    std::shared_ptr<Planner> planner;
    const std::vector<double> start {0.3, -1.3, 1.6, -1.9, -1.57, 0.2};
    std::vector<double> goal;

    LineScene() {
        arm->name = "arm";
        environment = std::make_shared<Environment>(arm);
        planner = std::make_shared<Planner>(environment);
        // Half a metre sideways and down, the tool turned by 0.3 rad about its axis.
        const Frame target = arm->calculate_tcp(start) * Frame::from_euler(0.3, -0.35, 0.15, 0.0, 0.0, 0.3);
        goal = *arm->inverse_kinematics(target, start);
    }
};

// The library call hands its answer back through the second argument, so this wrapper makes it
// usable inside an expectation. A ratio of 1.0 means that a joint just reaches its velocity limit,
// which is why the tests compare with 1.0 plus a small rounding allowance.
double velocity_ratio(const Trajectory& trajectory, const std::shared_ptr<RobotArm>& arm) {
    double ratio = 0.0;
    motion::calculate_numerical_max_velocity_usage(trajectory, ratio, arm);
    return ratio;
}

}  // namespace

TEST(LinearMotion, TheToolStaysOnTheLineAndTheJointsWithinTheirLimits) {
    LineScene scene;
    const LinearMotion motion("line", scene.arm, Waypoint(scene.start), Waypoint(scene.goal));
    const auto result = scene.planner->plan(motion);
    ASSERT_TRUE(result) << result.error().description;

    const Frame a = scene.arm->calculate_tcp(scene.start);
    const Frame b = scene.arm->calculate_tcp(scene.goal);
    // The direction must have length 1, or the dot product below would not be a distance along the
    // line. This needs two ends at different places, which the scene's goal ensures.
    const Eigen::Vector3d direction = (b.translation() - a.translation()).normalized();
    double deviation = 0.0;
    double turned = 0.0;
    for (const auto& q : result->positions) {
        const Eigen::Vector3d offset = scene.arm->calculate_tcp(q).translation() - a.translation();
        // Taking away the part of the offset along the line leaves the distance from it. With
        // direction (1, 0, 0) and offset (0.3, 0.4, 0), the part along is 0.3 and the deviation
        // 0.4.
        deviation = std::max(deviation, (offset - offset.dot(direction) * direction).norm());
        turned = std::max(turned, scene.arm->calculate_tcp(q).angular_distance(a));
    }
    EXPECT_LT(deviation, 1e-6);
    // The two ends differ by a turn of 0.3 rad, so a tool turning the short way is never further
    // than that from its first orientation. Turning the long way round would pass through much
    // larger angles.
    EXPECT_LT(turned, 0.3 + 1e-6);
    for (std::size_t d = 0; d < 6; ++d) {
        EXPECT_NEAR(result->positions.back()[d], scene.goal[d], 1e-6);
    }
    EXPECT_LE(velocity_ratio(*result, scene.arm), 1.0 + 1e-9);
    // This comparison is exact while the last sample above has a tolerance: the arm has to stand
    // at the goal that was asked for, not at a sample close to it.
    EXPECT_EQ(scene.arm->position, scene.goal);
    EXPECT_GT(scene.planner->last_calculation_duration, 0.0);
}

TEST(LinearMotion, SlowJointsAreReTimedUntilTheyKeepTheirLimits) {
    LineScene scene;
    // Joint 0 may move at a tenth of its usual speed; the Cartesian limits at the ends do not
    // see it, the measured joint speeds do.
    const auto usual = motion::plan_linear_motion(scene.arm, Waypoint(scene.start), Waypoint(scene.goal), 0.002);
    ASSERT_TRUE(usual);
    // The limit is lowered after the usual plan is made, since that plan is the baseline for the
    // duration compared below.
    scene.arm->max_velocity[0] *= 0.1;
    const auto result = motion::plan_linear_motion(scene.arm, Waypoint(scene.start), Waypoint(scene.goal), 0.002);
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_LE(velocity_ratio(*result, scene.arm), 1.0 + 1e-9);
    // A plan that ignored the lowered limit would take as long as the usual one. The factor 2 asks
    // for a clear slowdown without fixing how long the new timing must be.
    EXPECT_GT(result->duration, 2.0 * usual->duration);

    // A short move is timed by the jerk: slowing it down evenly, with velocity, acceleration and
    // jerk limits scaled together, still brings a hundred times slower joint within its limits.
    auto arm = std::make_shared<robots::UniversalUR10e>();
    // A fresh arm is used because joint 0 of the scene's arm is already slowed. The goal lies 5 mm
    // along two tool axes, a line of about 7 mm.
    const auto short_goal = arm->inverse_kinematics(
        arm->calculate_tcp(scene.start) * Frame::from_translation(0.005, -0.005, 0), scene.start);
    ASSERT_TRUE(short_goal);
    arm->max_velocity[0] *= 0.01;
    const auto slowed = motion::plan_linear_motion(arm, Waypoint(scene.start), Waypoint(*short_goal), 0.002);
    ASSERT_TRUE(slowed) << slowed.error().description;
    EXPECT_TRUE(orvalt::testing::measure_sample_limits(*slowed, *arm).keeps_limits());

    // A joint that could not move in any sensible time is refused, naming how far over it was.
    arm->max_velocity[0] *= 1e-9;
    // The factors add up on the same arm: 0.01 times 1e-9 leaves joint 0 with 1e-11 of its usual
    // speed.
    const auto hopeless = motion::plan_linear_motion(arm, Waypoint(scene.start), Waypoint(*short_goal), 0.002);
    ASSERT_FALSE(hopeless);
    EXPECT_EQ(hopeless.error().code, PlanningError::JointLimitsExceeded.code);
    EXPECT_NE(hopeless.error().description.find("times its velocity, acceleration or jerk limit"), std::string::npos)
        << hopeless.error().description;
}

TEST(LinearMotion, EndsOutsideTheLimitsFailAndTheRobotStays) {
    LineScene scene;
    std::vector<double> beyond = scene.start;
    // One billionth past the upper limit is enough to be refused, so the check may not hide a
    // tolerance of that size.
    beyond[1] = scene.arm->get_max_position()[1] + 1e-9;
    const auto start_outside = motion::plan_linear_motion(scene.arm, Waypoint(beyond), Waypoint(scene.goal), 0.002);
    ASSERT_FALSE(start_outside);
    EXPECT_EQ(start_outside.error().code, PlanningError::JointLimitsExceeded.code);
    // Searching backwards from index 0 can match at the very beginning only, which makes this a
    // test for the prefix. The joint values after the bracket are left open.
    EXPECT_EQ(start_outside.error().description.rfind("Start position [", 0), 0u);

    const auto before = scene.arm->position;
    // This half goes through the planner, since the arm's position could change there. The start
    // is valid now and the goal is not, and the error code differs from the one for the bad start
    // above.
    const LinearMotion motion("line", scene.arm, Waypoint(scene.start), Waypoint(beyond));
    const auto goal_outside = scene.planner->plan(motion);
    ASSERT_FALSE(goal_outside);
    EXPECT_EQ(goal_outside.error().code, PlanningError::GoalOutsideLimits.code);
    EXPECT_EQ(scene.arm->position, before);
}

TEST(LinearMotion, CollisionsAreCheckedUnlessIgnored) {
    LineScene scene;
    // The ball's centre lies halfway between the two tool positions, hence on the line itself. A
    // tool that follows the line cannot pass around it.
    const Eigen::Vector3d middle =
        (scene.arm->calculate_tcp(scene.start).translation() + scene.arm->calculate_tcp(scene.goal).translation()) /
        2.0;
    scene.environment->add_obstacle(
        Obstacle("ball", Sphere(0.05f), Frame::from_translation(middle.x(), middle.y(), middle.z())));
    LinearMotion motion("line", scene.arm, Waypoint(scene.start), Waypoint(scene.goal));
    const auto before = scene.arm->position;
    motion.ignore_collisions = false;
    const auto checked = scene.planner->plan(motion);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code, PlanningError::Collision.code);
    EXPECT_EQ(scene.arm->position, before);

    motion.ignore_collisions = true;
    // Same motion, same ball, with just the flag changed. Success here shows that the line can be
    // planned and that the ball caused the refusal above.
    EXPECT_TRUE(scene.planner->plan(motion));
}

TEST(LinearMotion, NeedsASingleArm) {
    LineScene scene;
    auto left = std::make_shared<robots::UniversalUR10e>();
    auto right = std::make_shared<robots::UniversalUR10e>();
    right->set_base(Frame::from_translation(0, 2.0, 0), Frame::Identity());
    auto dual = std::make_shared<robots::DualArm>(left, right);
    Planner planner(dual);
    // No measured duration is negative, so finding -1.0 again at the end shows that the refused
    // request did not record a time.
    planner.last_calculation_duration = -1.0;
    std::vector<double> start = scene.start;
    // The second half is copied from the scene's vector, not from start itself, because inserting
    // a vector's own range into it is not allowed. The resulting 12 values fit both arms, so the
    // refusal is not about a wrong number of joints.
    start.insert(start.end(), scene.start.begin(), scene.start.end());
    const LinearMotion motion("dual", dual, Waypoint(start), Waypoint(start));
    const auto result = planner.plan(motion);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, PlanningError::NotSupported.code);
    EXPECT_EQ(result.error().description, "Linear motions are currently only supported for single arm robots.");
    EXPECT_EQ(planner.last_calculation_duration, -1.0);
}
