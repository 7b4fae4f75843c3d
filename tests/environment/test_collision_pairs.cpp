// Every pair of shapes, apart beyond the margin, apart within it, touching and overlapping: the
// first-hit flag, the minimum-distance flag and the signed distance against geometry by hand.

#include <cfloat>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/environment/collision.hpp>

#include "scenes.hpp"

namespace orvalt::test {
namespace {

// Every shape reaches 0.1 from its centre along x, so that the gap between the surfaces of two
// shapes on the x axis is their centre distance less 0.2. Capsules and cylinders stand along z;
// the shapes' other extents leave x as the shortest way out of any overlap.
struct NamedShape {
    std::string name;
    Obstacle obstacle;
};

std::vector<NamedShape> shapes() {
    return {
        {"box", Obstacle(Box(0.2f, 0.4f, 0.4f))},   {"sphere", Obstacle(Sphere(0.1f))},
        {"capsule", Obstacle(Capsule(0.1f, 0.3f))}, {"cylinder", Obstacle(Cylinder(0.1f, 0.3f))},
        {"convex", Obstacle(cube_mesh(0.2))},       {"convex parts", Obstacle(ConvexVector {cube_mesh(0.2)})},
    };
}

struct GapCase {
    const char* name;
    double gap;
    bool collides;
};

constexpr float margin = 0.05f;
const GapCase gap_cases[] = {
    {"apart beyond the margin", 0.08, false},
    {"apart within the margin", 0.03, true},
    {"touching", 0.0, true},
    {"overlapping", -0.02, true},
};

TEST(CollisionPairs, EveryPairOfShapes) {
    for (const auto& moving : shapes()) {
        for (const auto& fixed : shapes()) {
            auto robot = make_slider(moving.obstacle);
            Collision collision;
            collision.global_safety_margin = margin;
            collision.update_robot(robot);
            const auto obstacle = std::make_shared<Obstacle>(fixed.obstacle);
            collision.add_obstacle(obstacle);
            for (const auto& c : gap_cases) {
                SCOPED_TRACE(moving.name + " against " + fixed.name + ", " + c.name);
                const std::vector<double> q {0.2 + c.gap};
                collision.update_joint_position(robot, q);
                EXPECT_EQ(collision.check_state(robot), c.collides);

                collision.enable_distance(true);
                float distance = FLT_MAX;
                EXPECT_EQ(collision.check<true>(robot, distance), c.collides);
                collision.enable_distance(false);
                if (c.collides) {
                    EXPECT_NEAR(distance, c.gap, 2e-4);
                    EXPECT_EQ(collision.detail.link_obstacle, &robot->link_obstacles[1]);
                } else {
                    EXPECT_EQ(distance, FLT_MAX) << "a free state leaves the distance unchanged";
                }
            }
        }
    }
}

// World boxes apart by less than the pair's margin, the obstacle's own plus the global one: the
// box pre-test must leave the pair to the library, which finds it within the margin.
TEST(CollisionPairs, PreTestUsesThePairMargin) {
    auto robot = make_slider(Obstacle(Sphere(0.1f)));
    Collision collision;
    collision.global_safety_margin = 0.03f;
    collision.update_robot(robot);
    auto wall = std::make_shared<Obstacle>(Box(0.2f, 0.2f, 0.2f));
    wall->safety_margin = 0.02f;
    collision.add_obstacle(wall);

    collision.update_joint_position(robot, {0.24});
    EXPECT_TRUE(collision.check_state(robot));
    EXPECT_EQ(collision.detail.other_obstacle, wall.get());
    collision.enable_distance(true);
    float distance = FLT_MAX;
    EXPECT_TRUE(collision.check<true>(robot, distance));
    EXPECT_NEAR(distance, 0.04, 1e-5);

    collision.update_joint_position(robot, {0.26});
    EXPECT_FALSE(collision.check_state(robot));
}

// Contacts switched on stay on for the requests that a rebuild of the robot or a new obstacle
// makes: the minimum-distance check reads the signed distance of every pair, old or new. Two
// convex meshes that overlap have a depth only where the library works their contact out.
TEST(CollisionPairs, ContactsSwitchedOnHoldForRequestsMadeLater) {
    struct Rebuild {
        const char* name;
        bool robot;
    };
    for (const Rebuild rebuild : {Rebuild {"robot rebuilt", true}, Rebuild {"obstacle added", false}}) {
        SCOPED_TRACE(rebuild.name);
        auto robot = make_slider(Obstacle(cube_mesh(0.2)));
        Collision collision;
        collision.global_safety_margin = margin;
        collision.update_robot(robot);
        auto wall = std::make_shared<Obstacle>(cube_mesh(0.2));
        if (rebuild.robot) {
            collision.add_obstacle(wall);
        }
        collision.enable_distance(true);
        if (rebuild.robot) {
            collision.update_robot(robot);
        } else {
            collision.add_obstacle(wall);
        }
        collision.update_joint_position(robot, {0.2 - 0.02});
        float distance = FLT_MAX;
        EXPECT_TRUE(collision.check<true>(robot, distance));
        EXPECT_NEAR(distance, -0.02, 2e-4);
        collision.enable_distance(false);
    }
}

}  // namespace
}  // namespace orvalt::test
