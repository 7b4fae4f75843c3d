// Stored policies in point-to-point planning: a policy answers at once when the budget allows, a
// policy without its motion is not used, and the caller's own waypoints beat a matching policy.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gantry.hpp"
#include "temporary_home.hpp"
#include <nlohmann/json.hpp>

#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/custom_robot.hpp>
#include <orvalt/sampling/policy.hpp>

using namespace orvalt;
using nlohmann::json;

namespace {

//! A gantry of two prismatic axes whose sphere must pass a pillar at (0, 1) between the start
//! (1, 1) and the goal (-1, 1).
struct PillarScene {
    test::TemporaryHome home {"orvalt-policy-test"};
    std::shared_ptr<robots::CustomRobot> robot = test::make_gantry();
    std::shared_ptr<Environment> environment;

    PillarScene() {
        environment = std::make_shared<Environment>(robot);
        environment->add_obstacle(Obstacle("pillar", Box(0.2f, 0.2f, 1.0f), Frame::from_translation(0, 1, 0)));
    }
};

//! A network whose weights are all zero: it proposes the midpoint of start and goal plus `offset`.
std::shared_ptr<Policy> offset_policy(const std::vector<double>& offset) {
    const json zero3x4 = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    const json zero3x3 = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    const json zero2x3 = {{0, 0, 0}, {0, 0, 0}};
    return std::make_shared<Policy>("start-goal-position", "v1",
                                    json {{"weight0", zero3x4},
                                          {"bias0", {0, 0, 0}},
                                          {"weight1", zero3x3},
                                          {"bias1", {0, 0, 0}},
                                          {"weight2", zero2x3},
                                          {"bias2", offset}});
}

bool contains(const std::vector<std::vector<double>>& path, const std::vector<double>& point, double tolerance) {
    for (const auto& q : path) {
        if (q.size() == point.size() && std::abs(q[0] - point[0]) <= tolerance &&
            std::abs(q[1] - point[1]) <= tolerance) {
            return true;
        }
    }
    return false;
}

}  // namespace

TEST(PlannerPolicies, AMatchingPolicyAnswersAtOnceAndOneWithoutItsMotionIsSkipped) {
    PillarScene scene;
    Planner planner(scene.environment, 0.01);
    const Waypoint start({1.0, 1.0});
    const Waypoint goal({-1.0, 1.0});
    planner.motions.insert_or_assign("pick", AnyMotion {Motion("pick", scene.robot, start, goal)});
    planner.policies["pick"] = offset_policy({0.0, 0.8});
    // Sorted before "pick": a policy whose motion is gone must not stop the planner.
    planner.policies["ghost"] = offset_policy({0.0, -0.8});
    planner.min_calculation_duration = 2.0f;

    const Motion request("request", scene.robot, start, goal);
    const auto result = planner.plan_collision_free(start, goal, scene.robot, request);
    ASSERT_TRUE(result) << result.error().description;
    ASSERT_EQ(planner.last_intermediate_positions.size(), 1u);
    EXPECT_TRUE(contains(planner.last_intermediate_positions, {0.0, 1.8}, 1e-6));
    // The stored motion's name goes with a policy's answer.
    EXPECT_EQ(result->motion, "pick");
}

TEST(PlannerPolicies, TheCallersWaypointsBeatAMatchingPolicy) {
    PillarScene scene;
    Planner planner(scene.environment, 0.01);
    const Waypoint start({1.0, 1.0});
    const Waypoint goal({-1.0, 1.0});
    planner.motions.insert_or_assign("pick", AnyMotion {Motion("pick", scene.robot, start, goal)});
    planner.policies["pick"] = offset_policy({0.0, 0.8});
    planner.max_optimization_steps = 200;

    Motion request("request", scene.robot, start, goal);
    request.waypoints = {Waypoint({0.0, 0.5})};
    const auto result = planner.plan_collision_free(start, goal, scene.robot, request);
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_TRUE(contains(planner.last_intermediate_positions, {0.0, 0.5}, 0.0));
    EXPECT_FALSE(contains(planner.last_intermediate_positions, {0.0, 1.8}, 1e-3));
    EXPECT_EQ(result->motion, "request");
}

TEST(PlannerPolicies, APolicyOfAMotionOfAnotherKindIsNotSupported) {
    PillarScene scene;
    Planner planner(scene.environment, 0.01);
    planner.motions.insert_or_assign(
        "line", AnyMotion {LinearMotion("line", scene.robot, Waypoint({1.0, 1.0}), Waypoint({-1.0, 1.0}))});
    planner.policies["line"] = offset_policy({0.0, 0.8});
    const Motion request("request", scene.robot, Waypoint({1.0, 1.0}), Waypoint({-1.0, 1.0}));
    const auto result = planner.plan_collision_free(Waypoint({1.0, 1.0}), Waypoint({-1.0, 1.0}), scene.robot, request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, PlanningError::NotSupported.code);
    EXPECT_EQ(result.error().description, "Motion 'line' is not a regular point-to-point motion.");
}

TEST(PlannerPolicies, APolicyPositionTheRobotCannotTakeIsNotUsed) {
    // A stored policy is outside input: its path must never carry the plan past a joint limit, and
    // one the robot cannot take must not end the plan either.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    for (const double offset : {20.0, -4.0, nan, infinity, 3e38}) {
        SCOPED_TRACE(offset);
        PillarScene scene;
        Planner planner(scene.environment, 0.01);
        planner.set_seed(11);
        const Waypoint start({1.0, 1.0});
        const Waypoint goal({-1.0, 1.0});
        planner.motions.insert_or_assign("pick", AnyMotion {Motion("pick", scene.robot, start, goal)});
        planner.policies["pick"] = offset_policy({offset, 0.0});
        planner.min_calculation_duration = 2.0f;

        const Motion request("request", scene.robot, start, goal);
        const auto result = planner.plan_collision_free(start, goal, scene.robot, request);
        ASSERT_TRUE(result) << result.error().description;
        const auto inside = [&](const std::vector<double>& q) {
            return q.size() == 2 && q[0] >= -3.0 && q[0] <= 3.0 && q[1] >= -3.0 && q[1] <= 3.0;
        };
        for (const auto& q : result->positions) {
            ASSERT_TRUE(inside(q)) << q[0] << ", " << q[1];
        }
        for (const auto& q : planner.last_intermediate_positions) {
            EXPECT_TRUE(inside(q)) << q[0] << ", " << q[1];
        }
        // Planned by the search: the policy's name does not go with the answer.
        EXPECT_EQ(result->motion, "request");
    }
}
