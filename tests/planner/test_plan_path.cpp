// Path commands: the collision-free part thinned into joint-space segments, and linear sections
// as single Cartesian straight segments.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "free_arm.hpp"
#include "planning_scenes.hpp"

#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

using namespace orvalt;

namespace {

// Plans motions into path commands, which hold a start and a chain of segments instead of a timed
// trajectory. Each segment begins where the previous one ended, so only its goal is stored,
// together with blending, speed and whether it is a Cartesian line. The tests check the segments'
// fields, sample the joint lines around a pillar for collisions, and check that linear sections
// become the first and last segment. A command that succeeds leaves the arm at the goal, one that
// fails leaves it where it was.
struct FreeArm : test::ArmScene {
    FreeArm() : test::ArmScene("orvalt-plan-path-test") {}
};

}  // namespace

TEST(PlanPath, TheCollisionFreePartBecomesJointSegments) {
    FreeArm scene;
    const Motion motion("m", scene.arm, Waypoint(scene.start), Waypoint(scene.goal));
    const auto command = scene.planner->plan_path(motion);
    ASSERT_TRUE(command) << command.error().description;
    EXPECT_EQ(command->start, scene.start);
    // Must hold before the last segment is read below, since an empty list has none.
    ASSERT_FALSE(command->segments.empty());
    for (const auto& segment : command->segments) {
        EXPECT_EQ(segment.blending, 0.01);
        EXPECT_EQ(segment.max_speed, 1.0);
        EXPECT_FALSE(segment.is_cartesian_linear);
    }
    for (std::size_t d = 0; d < 6; ++d) {
        EXPECT_NEAR(command->segments.back().goal[d], scene.goal[d], 1e-9);
    }
    // The caller's robot stands at the resolved goal.
    EXPECT_EQ(scene.arm->position, scene.goal);
}

namespace {

//! The states at every 0.002 rad of the joint that moves most along a command's straight joint
//! segments, ends excluded, that collide.
std::size_t plan_path_colliding_states(Environment& environment, const std::shared_ptr<RobotArm>& arm,
                                       const PathCommand& command) {
    std::size_t colliding = 0;
    // Carries the end of the previous segment, because a segment stores only its goal; the first
    // one begins at the command's start.
    std::vector<double> from = command.start;
    for (const auto& segment : command.segments) {
        const auto& to = segment.goal;
        double largest = 0.0;
        for (std::size_t d = 0; d < to.size(); ++d) {
            largest = std::max(largest, std::abs(to[d] - from[d]));
        }
        // Rounding up keeps the joint that moves most at 0.002 rad or less per step. A largest
        // move of 0.005 gives 3 steps and thus two inner states; a segment without any move gives
        // 0 steps and none.
        const auto steps = static_cast<std::size_t>(std::ceil(largest / 0.002));
        for (std::size_t k = 1; k < steps; ++k) {
            std::vector<double> q(to.size());
            for (std::size_t d = 0; d < to.size(); ++d) {
                // The same fraction for every joint keeps the state on the straight joint line.
                // Both counts are converted first, as an integer division would give 0 for every
                // k.
                q[d] = from[d] + double(k) / double(steps) * (to[d] - from[d]);
            }
            colliding += environment.check_collision(arm, q) ? 1 : 0;
        }
        from = to;
    }
    return colliding;
}

}  // namespace

TEST(PlanPath, SegmentsAroundAnObstacleStayFree) {
    // Declared first, so it is destroyed after the scene and the planners built below.
    test::TemporaryHome home {"orvalt-plan-path-pillar"};
    const auto scene = test::make_pillar_scene();
    const auto pairs = scene.pairs(4);
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        SCOPED_TRACE("pair " + std::to_string(k));
        Planner planner(scene.environment);
        // A new planner with the pair's own index as seed makes each pair repeatable, independent
        // of the draws spent on the pairs before it.
        planner.set_seed(static_cast<std::uint32_t>(k));
        const Motion motion("around", scene.arm, Waypoint(pairs[k].start), Waypoint(pairs[k].goal));
        const auto command = planner.plan_path(motion);
        ASSERT_TRUE(command) << command.error().description;
        EXPECT_EQ(command->start, pairs[k].start);
        for (std::size_t d = 0; d < 6; ++d) {
            EXPECT_NEAR(command->segments.back().goal[d], pairs[k].goal[d], 1e-6);
        }
        // Samples the straight lines between the segment goals, so a goal that is free but reached
        // through the pillar is still caught.
        EXPECT_EQ(plan_path_colliding_states(*scene.environment, scene.arm, *command), 0u);
    }
}

TEST(PlanPath, LinearSectionsAreSingleCartesianSegments) {
    FreeArm scene;
    Motion motion("m", scene.arm, Waypoint(scene.start), Waypoint(scene.goal));
    // The second value is the speed of the section. Retraction and approach use different lengths
    // and speeds, so that swapping them would show.
    motion.linear_retraction = LinearSection {Frame::from_translation(0, 0, -0.1), 0.2};
    motion.linear_approach = LinearSection {Frame::from_translation(0, 0, -0.05), 0.4};
    const auto command = scene.planner->plan_path(motion);
    ASSERT_TRUE(command) << command.error().description;
    // Retraction, approach and at least one joint segment between them; this also makes the second
    // segment a part of the middle.
    ASSERT_GE(command->segments.size(), 3u);
    EXPECT_EQ(command->start, scene.start);

    const auto& retraction = command->segments.front();
    EXPECT_TRUE(retraction.is_cartesian_linear);
    EXPECT_EQ(retraction.max_speed, 0.2);
    const Frame retracted = scene.arm->calculate_tcp(retraction.goal);
    // Multiplying on the right applies the offset in the tool's frame; on the left it would move
    // along the world's z axis.
    const Frame expected = scene.arm->calculate_tcp(scene.start) * Frame::from_translation(0, 0, -0.1);
    EXPECT_LT((retracted.translation() - expected.translation()).norm(), 1e-6);

    const auto& approach = command->segments.back();
    EXPECT_TRUE(approach.is_cartesian_linear);
    EXPECT_EQ(approach.max_speed, 0.4);
    EXPECT_EQ(approach.goal, scene.goal);
    EXPECT_FALSE(command->segments[1].is_cartesian_linear);
}

TEST(PlanPath, FailuresLeaveTheRobotWhereItWas) {
    FreeArm scene;
    const auto before = scene.arm->position;
    Motion unreachable("m", scene.arm, Waypoint(scene.start), Waypoint(scene.goal));
    // An approach from 5 m away puts its beginning where no joint position of the arm reaches, so
    // the failure arises in the linear part and not in the search.
    unreachable.linear_approach = LinearSection {Frame::from_translation(0, 0, -5.0)};
    const auto command = scene.planner->plan_path(unreachable);
    ASSERT_FALSE(command);
    EXPECT_EQ(command.error().code, PlanningError::InverseKinematics.code);
    EXPECT_EQ(command.error().description, "Could not find an inverse kinematics for the linear goal approach.");
    EXPECT_EQ(scene.arm->position, before);

    std::vector<double> low = scene.start;
    std::vector<double> high = scene.start;
    for (std::size_t d = 0; d < 6; ++d) {
        low[d] -= 0.1;
        high[d] += 0.1;
    }
    const Motion region("region", scene.arm, Region(low, high), Waypoint(scene.goal));
    // The override is the motion's goal, which lies outside the small box around the start, so the
    // start is refused before a path is sought.
    const auto outside = scene.planner->plan_path(region, Point {Waypoint(scene.goal)});
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().code, PlanningError::WaypointRegionMismatch.code);
    EXPECT_EQ(outside.error().description, "Given start configuration doesn't match with motion 'region'.");
}
