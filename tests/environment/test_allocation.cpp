// Collision checks are the planner's inner loop: once warmed up, a state check, a minimum-distance
// check and a trajectory check must not allocate. (Depth maps are left out: the collision library
// builds the cells of a height field that it tests on the heap.)

#include <cfloat>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include <orvalt/environment/environment.hpp>

#include "allocation_counter.hpp"
#include "scenes.hpp"

namespace orvalt::test {
namespace {

// Each step is run once to fill whatever it keeps for reuse, then three more times while the
// allocation counter must not move. The scene mixes primitive shapes, meshes, an obstacle of two
// meshes and a second robot, so the steps pass through many kinds of pairs.
TEST(CollisionAllocation, NoneInWarmChecks) {
    auto arm = make_stack({Obstacle(Sphere(0.05f), Frame::from_translation(0.5, 0, 0)), Obstacle(Capsule(0.02f, 0.3f)),
                           Obstacle(cube_mesh(0.1)), Obstacle(Cylinder(0.05f, 0.2f)), Obstacle(Box(0.1f, 0.1f, 0.1f))});
    arm->name = "arm";
    auto other = make_slider(Obstacle(Sphere(0.1f)), {0, 1, 0}, Frame::from_translation(-0.5, 0, 0));
    other->name = "other";
    Environment environment(std::set<std::shared_ptr<Robot>> {arm, other}, 0.02f);
    environment.add_obstacle(Box(0.1f, 0.1f, 0.1f), Frame::from_translation(0, 0.5, 0));
    environment.add_obstacle(Sphere(0.05f), Frame::from_translation(0.5, 0, 0));
    environment.add_obstacle(ConvexVector {cube_mesh(0.1), cube_mesh(0.2)}, Frame::from_translation(0, -0.6, 0));

    // With all joints at 0 the first link's ball lies at (0.5, 0, 0), exactly on the fixed ball
    // added above, so that state is a sure hit.
    const std::vector<double> free(5, 1.0), colliding(5, 0.0);
    auto& collision = *environment.collision;
    // Copies one joint's profile to all joints: each goes from 0 to 1 in one second, so the
    // trajectory starts in the colliding state and ends in the free one.
    const auto trajectory_of = [](std::size_t dofs) {
        mirvek::Trajectory trajectory(dofs, 0);
        const auto one = line_trajectory(0.0, 1.0, 1.0);
        trajectory.duration = 1.0;
        trajectory.cumulative_times[0] = 1.0;
        for (auto& profile : trajectory.profiles[0]) {
            profile = one.profiles[0][0];
        }
        return trajectory;
    };
    const auto trajectory = trajectory_of(5);
    // The other robot slides along y from -1 to 1 at x = -0.5 during the same second, which gives
    // the dynamic checks a moving partner.
    Trajectory crossing(1);
    crossing.duration = 1.0;
    crossing.times = {0.0, 1.0};
    crossing.positions = {{-1.0}, {1.0}};
    crossing.velocities = crossing.accelerations = {{0.0}, {0.0}};
    const std::vector<DynamicRobotTrajectory> dynamic {{crossing, other, 0.0}};
    // Passes through the colliding state at 0.4 s, between two free ends. It carries positions and
    // times but no velocities or accelerations.
    Trajectory sampled(5);
    sampled.duration = 1.0;
    sampled.times = {0.0, 0.4, 1.0};
    sampled.positions = {free, colliding, free};

    std::shared_ptr<Robot> robot = arm;
    // Shared by the distance steps and not reset between runs, so a repeated run is handed the
    // value the previous one left.
    float distance = FLT_MAX;
    struct Step {
        const char* name;
        std::function<void()> run;
    };
    const Step steps[] = {
        {"free state", [&] { environment.check_collision(robot, free); }},
        {"colliding state", [&] { environment.check_collision(robot, colliding); }},
        {"minimum distance",
         [&] {
             // Switching distances on and off is part of the measured step, so the switch itself
             // must not allocate either.
             collision.enable_distance(true);
             collision.check<true>(robot, distance);
             collision.enable_distance(false);
         }},
        {"minimum distance over a trajectory",
         [&] {
             collision.enable_distance(true);
             collision.check<true>(robot, trajectory, distance, dynamic);
             collision.enable_distance(false);
         }},
        {"trajectory", [&] { collision.check_trajectory(robot, trajectory, dynamic); }},
        {"trajectory coarse to fine",
         [&] {
             const TrajectoryQuery spread {.time_step = 0.01, .order = SampleOrder::CoarseToFine};
             collision.check(robot, trajectory, spread, dynamic);
             collision.check(robot, trajectory, spread);
         }},
        {"distances above, asked by value",
         [&] {
             collision.check(robot, trajectory, TrajectoryQuery {0.01, SampleOrder::InOrder, true, 0.01f}, dynamic);
         }},
        {"sampled trajectory", [&] { collision.check(robot, sampled, TrajectoryQuery {.time_step = 0.001}, dynamic); }},
        {"edge", [&] { collision.check_edge(robot, free, colliding, EdgeQuery {.segments = 40}); }},
    };
    // Makes sure the colliding steps really take the path of a hit; without it they could pass
    // while measuring free states.
    ASSERT_TRUE(environment.check_collision(robot, colliding));
    for (const auto& step : steps) {
        step.run();
        // Read after the warm-up run, so that first run's allocations do not count.
        const auto before = test_support::allocation_count();
        for (int i = 0; i < 3; ++i) {
            step.run();
        }
        EXPECT_EQ(test_support::allocation_count() - before, 0u) << step.name;
    }
}

}  // namespace
}  // namespace orvalt::test
