// Planning a motion between points: resolution of start and goal, linear retraction and approach
// joined to the collision-free middle, and the caller's robot moved to the end.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "free_arm.hpp"

#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/linear_motion.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/dual_arm.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

using namespace orvalt;

namespace {

// Plans whole motions on an arm and checks three things: the returned trajectory or error, the
// recorded computing time, and where the caller's robot stands afterwards. Most tests build one
// arm scene holding arm, environment, planner and a start and goal, describe a motion on that arm,
// and hand it to the scene's planner. A plan that succeeds moves the caller's arm to its last
// position, while the failures checked for it leave the arm's position as it was. Because planning
// changes this shared arm, tests that compare positions save the old one first, and each test
// starts from a fresh scene.
struct PlanMotionScene : test::ArmScene {
    PlanMotionScene() : test::ArmScene("orvalt-plan-motion-test") {}
};

// Widens each joint value by the same amount on both sides. With a half width of 0.1, a first
// joint at -0.9 may lie anywhere from -1.0 to -0.8.
Region box_around(const std::vector<double>& q, double half_width) {
    std::vector<double> low = q;
    std::vector<double> high = q;
    for (std::size_t d = 0; d < q.size(); ++d) {
        low[d] -= half_width;
        high[d] += half_width;
    }
    return Region(low, high);
}

}  // namespace

TEST(PlanMotion, RetractionMiddleAndApproachJoinIntoOneTrajectory) {
    PlanMotionScene scene;
    Motion motion("pick", scene.arm, Waypoint(scene.start), Waypoint(scene.goal));
    // The offset is expressed in the tool's own frame, so -0.1 along z means ten centimetres
    // backwards along the tool, whatever its orientation in the world.
    motion.linear_retraction = LinearSection {Frame::from_translation(0, 0, -0.1)};
    motion.linear_approach = LinearSection {Frame::from_translation(0, 0, -0.1)};
    const auto result = scene.planner->plan(motion);
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_EQ(result->id, "");
    EXPECT_EQ(result->motion, "pick");
    EXPECT_GT(scene.planner->last_calculation_duration, 0.0);

    // The tool leaves straight up its own axis: 5 cm out it is still on the line.
    const Frame tcp0 = scene.arm->calculate_tcp(result->positions.front());
    // Rotating the tool's -z with the linear part alone gives a unit direction in world
    // coordinates; the position of the tool must not enter a direction.
    const Eigen::Vector3d axis = tcp0.linear() * Eigen::Vector3d(0, 0, -1);
    std::size_t k = 0;
    // Stops at the first sample at least 5 cm from the start, which is still inside the 10 cm
    // retraction.
    while ((scene.arm->calculate_tcp(result->positions[k]).translation() - tcp0.translation()).norm() < 0.05) {
        ++k;
    }
    const Eigen::Vector3d moved = scene.arm->calculate_tcp(result->positions[k]).translation() - tcp0.translation();
    // Subtracting the share along the axis leaves the sideways deviation, allowed up to 1 mm. That
    // alone would also accept a move in the opposite direction, hence the sign check that follows.
    EXPECT_LT((moved - moved.dot(axis) * axis).norm(), 1e-3);
    EXPECT_GT(moved.dot(axis), 0.0);

    // Junctions appear twice at the same time; times never go back.
    std::size_t repeated = 0;
    // Three parts joined end to end have two junctions, and each contributes one pair of equal
    // neighbouring times, so exactly two repeats are expected.
    for (std::size_t i = 1; i < result->times.size(); ++i) {
        ASSERT_GE(result->times[i], result->times[i - 1]);
        repeated += result->times[i] == result->times[i - 1] ? 1 : 0;
    }
    EXPECT_EQ(repeated, 2u);
    EXPECT_DOUBLE_EQ(result->duration, result->times.back());

    for (std::size_t d = 0; d < 6; ++d) {
        EXPECT_NEAR(result->positions.back()[d], scene.goal[d], 1e-6);
    }
    // The caller's robot stands at the end, the motion's own copy does not move.
    EXPECT_EQ(scene.arm->position, result->positions.back());
}

TEST(PlanMotion, StartAndGoalOverridesMustLieWithinTheMotion) {
    PlanMotionScene scene;
    // A region names no single start, so planning it without a start override has to fail.
    const Motion region("region", scene.arm, box_around(scene.start, 0.1), Waypoint(scene.goal));
    const auto without = scene.planner->plan(region);
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error().code, PlanningError::WaypointRegionMismatch.code);
    EXPECT_EQ(without.error().description, "Given start configuration doesn't match with motion 'region'.");

    std::vector<double> inside = scene.start;
    // An offset of 0.05 stays within the half width of 0.1, so the override is accepted and must
    // become the first position of the trajectory.
    inside[0] += 0.05;
    const auto result = scene.planner->plan(region, Point {Waypoint(inside)});
    ASSERT_TRUE(result) << result.error().description;
    for (std::size_t d = 0; d < 6; ++d) {
        EXPECT_NEAR(result->positions.front()[d], inside[d], 1e-12);
    }

    const Motion fixed("fixed", scene.arm, Waypoint(scene.start), Waypoint(scene.goal));
    // The missing start override leaves the motion's own start in use. The goal override differs
    // from the fixed goal waypoint, and a waypoint, unlike a region, leaves no room for another
    // point.
    const auto elsewhere = scene.planner->plan(fixed, std::nullopt, Point {Waypoint(scene.start)});
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error().description, "Given goal configuration doesn't match with motion 'fixed'.");
}

TEST(PlanMotion, TheComputingTimeIsRecordedOnlyOnceTheMiddleIsPlanned) {
    PlanMotionScene scene;
    // No measured duration can be negative, so finding -5.0 again proves that the field was not
    // written.
    scene.planner->last_calculation_duration = -5.0;
    const Motion region("region", scene.arm, box_around(scene.start, 0.1), Waypoint(scene.goal));
    ASSERT_FALSE(scene.planner->plan(region));
    EXPECT_EQ(scene.planner->last_calculation_duration, -5.0);

    // A goal inside a pillar fails in the middle part: the time of this call is recorded.
    std::vector<double> blocked_goal = scene.goal;
    const Frame tcp = scene.arm->calculate_tcp(blocked_goal);
    // The box is centred on the tool pose at the goal, so the goal state itself collides while the
    // start can still be resolved.
    scene.environment->add_obstacle(Box(0.3f, 0.3f, 0.3f), tcp);
    const auto before = scene.arm->position;
    const Motion colliding("colliding", scene.arm, Waypoint(scene.start), Waypoint(blocked_goal));
    const auto result = scene.planner->plan(colliding);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, PlanningError::Collision.code);
    EXPECT_GE(scene.planner->last_calculation_duration, 0.0);
    EXPECT_EQ(scene.arm->position, before);
}

TEST(PlanMotion, LinearSectionsNeedASingleArm) {
    PlanMotionScene scene;
    auto left = std::make_shared<robots::UniversalUR10e>();
    auto right = std::make_shared<robots::UniversalUR10e>();
    // The second base stands 2 m to the side, so that the two arms do not share one place.
    right->set_base(Frame::from_translation(0, 2.0, 0), Frame::Identity());
    auto dual = std::make_shared<robots::DualArm>(left, right);
    dual->name = "dual";
    Planner planner(dual);
    std::vector<double> start = scene.start;
    // A dual arm takes the joint values of both arms in one vector, here six for the left followed
    // by six for the right.
    start.insert(start.end(), scene.start.begin(), scene.start.end());
    std::vector<double> goal = scene.goal;
    goal.insert(goal.end(), scene.goal.begin(), scene.goal.end());
    Motion motion("dual", dual, Waypoint(start), Waypoint(goal));
    motion.linear_approach = LinearSection {Frame::from_translation(0, 0, -0.1)};
    const auto result = planner.plan(motion);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, PlanningError::NotSupported.code);
    EXPECT_EQ(result.error().description,
              "Cartesian approach or retraction is currently only supported for single arm robots.");
}

TEST(PlanMotion, NonFiniteJointValuesAreAnInvalidStateForEveryMotionKind) {
    // A NaN start was reported as a collision, and the linear motion raised instead of returning.
    PlanMotionScene scene;
    const double infinite = std::numeric_limits<double>::infinity();
    struct Case {
        Point start;
        Point goal;
        std::string message;
    };
    std::vector<double> nan_start = scene.start;
    nan_start[2] = std::nan("");
    std::vector<double> infinite_goal = scene.goal;
    infinite_goal[5] = -infinite;
    std::vector<double> moving(6, 0.0);
    moving[1] = infinite;
    // The first two cases differ only in how the start is given, as a bare vector or as a
    // waypoint, and must produce the same text. Joints are counted from 0 in the messages, so the
    // infinite value at index 5 is reported as joint 5.
    const std::vector<Case> cases {
        {nan_start, scene.goal,
         "Start position [-0.9, -1.2, nan, -1.9, -1.57, 0] has the value nan at joint 2, which is not a valid joint "
         "value."},
        {Waypoint(nan_start), scene.goal,
         "Start position [-0.9, -1.2, nan, -1.9, -1.57, 0] has the value nan at joint 2, which is not a valid joint "
         "value."},
        {Waypoint(scene.start, moving), scene.goal,
         "Start velocity [0, inf, 0, 0, 0, 0] has the value inf at joint 1, which is not a valid joint value."},
        {scene.start, infinite_goal,
         "Goal position [0.9, -1.4, 1.6, -1.8, -1.57, -inf] has the value -inf at joint 5, which is not a valid joint "
         "value."},
    };
    const auto before = scene.arm->position;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The variant is opened and rebuilt from the alternative it holds, so that the motion
        // receives the same kind of point as the linear motion does.
        const auto to_point_or_region = [](const Point& point) {
            return std::visit([](const auto& value) { return PointOrRegion(value); }, point);
        };
        const Motion point_to_point("p2p", scene.arm, to_point_or_region(c.start), to_point_or_region(c.goal));
        const LinearMotion linear("line", scene.arm, c.start, c.goal);
        // Both plans run before the loop body, and each must return the error instead of throwing.
        // The code is the same for a faulty start, velocity or goal.
        for (const auto& result : {scene.planner->plan(point_to_point), scene.planner->plan(linear)}) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().code, PlanningError::GoalOutsideLimits.code);
            EXPECT_EQ(result.error().description, c.message);
        }
        EXPECT_EQ(scene.arm->position, before);
    }
}

// A C++ caller writes the limit fields of the motion's copy directly: what differs from the values
// the copy took over counts as written, as a write through a setter does.
TEST(PlanMotion, LimitFieldsWrittenOnTheCopyCountAsWrittenThroughTheMotion) {
    const std::vector<double> qa {0.0, -1.2, 1.4, -1.8, -1.57, 0.0};
    const std::vector<double> qb {1.2, -1.0, 1.2, -1.6, -1.57, 0.4};
    auto arm = std::make_shared<robots::UniversalUR10e>();
    // The speed is halved before the motions are created, so both copies take over the reduced
    // limits.
    arm->set_speed(0.5);
    Planner planner(std::make_shared<Environment>(arm));
    Motion written("written", arm, qa, qb);
    Motion taken("taken", arm, qa, qb);
    // The motion holds its robot by a more general type; the cast gives access to the arm's limit
    // fields.
    auto copy = std::dynamic_pointer_cast<RobotArm>(written.robot);
    ASSERT_TRUE(copy);
    copy->max_velocity.assign(6, 0.1);
    // Raising the speed after the copies exist separates the two cases: limits written on a copy
    // must hold, untouched ones must follow the arm.
    arm->set_speed(1.0);
    // Returns the largest absolute joint velocity over all samples and joints.
    const auto peak = [](const Trajectory& trajectory) {
        double most = 0.0;
        for (const auto& velocity : trajectory.velocities) {
            for (const double v : velocity) {
                most = std::max(most, std::abs(v));
            }
        }
        return most;
    };
    const auto slow = planner.plan(written);
    ASSERT_TRUE(slow);
    EXPECT_LE(peak(*slow), 0.1 * (1 + 1e-6));
    // Nothing written through the other: it follows the robot's raise back to full speed.
    const auto fast = planner.plan(taken);
    ASSERT_TRUE(fast);
    // The bound is half of joint 0's present limit plus one percent. Joint 0 travels farthest
    // here, 1.2 rad against at most 0.4 for the others.
    EXPECT_GT(peak(*fast), arm->max_velocity[0] * 0.5 * 1.01);
}
