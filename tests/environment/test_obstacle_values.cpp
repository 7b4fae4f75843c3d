// A safety margin or origin written on a fixed obstacle is taken by the collision world only where
// add_obstacle would take it: every way in refuses a margin that is no finite, non-negative
// distance and an origin that is not finite, before anything changes, so that the obstacle stays
// in every later check where it was last accepted.

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

#include "../support/error_text.hpp"

namespace orvalt::test {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

//! Which obstacle a bad value is written on: a fixed one, the arm's end effector or its item.
enum class Holder { ball, end_effector, item };

//! A bad value written on an obstacle, and the message that refuses it. A shape value (a mesh
//! vertex) is read only where the holder's objects are built; a margin or an origin by every way.
struct BadValue {
    std::string name;
    Holder holder;
    std::function<void(Obstacle&)> write;
    std::string message;
    bool shape {false};
};

BadValue bad_margin(float margin, const std::string& text) {
    return {"margin " + text, Holder::ball, [=](Obstacle& o) { o.safety_margin = margin; },
            "The safety margin " + text + " of obstacle 'ball' is not a finite, non-negative distance."};
}

std::string origin_message(const std::string& obstacle, int row, int column, const std::string& text) {
    return "The origin of obstacle '" + obstacle + "' holds the value " + text + " at row " + std::to_string(row) +
           ", column " + std::to_string(column) + ", which is not a finite number.";
}

BadValue bad_origin(Holder holder, const std::string& obstacle, int row, int column, double value,
                    const std::string& text) {
    return {obstacle + " origin " + text, holder, [=](Obstacle& o) { o.origin.matrix()(row, column) = value; },
            origin_message(obstacle, row, column, text)};
}

//! A cube of 10 cm around the obstacle's origin, one coordinate of vertex 3 replaced.
Convex cube_with(std::size_t axis, double value) {
    Convex cube;
    for (const double x : {-0.05, 0.05}) {
        for (const double y : {-0.05, 0.05}) {
            for (const double z : {-0.05, 0.05}) {
                cube.vertices.push_back({x, y, z});
            }
        }
    }
    cube.vertices[3][axis] = value;
    return cube;
}

BadValue bad_vertex(Holder holder, const std::string& obstacle, std::size_t axis, double value, const std::string& text,
                    bool in_parts = false) {
    const std::string mesh = in_parts ? "part 1 of obstacle '" + obstacle + "'" : "obstacle '" + obstacle + "'";
    return {obstacle + " vertex " + text, holder,
            [=](Obstacle& o) {
                if (in_parts) {
                    o.collision = ConvexVector {cube_with(axis, 0.0), cube_with(axis, value)};
                } else {
                    o.collision = cube_with(axis, value);
                }
            },
            "The convex mesh of " + mesh + " holds the value " + text + " at vertex 3, coordinate " + "xyz"[axis] +
                ", which is not a finite number.",
            true};
}

std::vector<BadValue> bad_values() {
    const float f_inf = std::numeric_limits<float>::infinity();
    return {
        bad_margin(std::numeric_limits<float>::quiet_NaN(), "nan"),
        bad_margin(f_inf, "inf"),
        bad_margin(-f_inf, "-inf"),
        bad_margin(-1.0f, "-1"),
        bad_margin(-1e30f, "-1e+30"),
        bad_origin(Holder::ball, "ball", 0, 3, nan, "nan"),
        bad_origin(Holder::ball, "ball", 1, 3, inf, "inf"),
        bad_origin(Holder::ball, "ball", 2, 2, -inf, "-inf"),
        bad_origin(Holder::ball, "ball", 3, 0, nan, "nan"),
        bad_origin(Holder::end_effector, "gripper", 2, 3, inf, "inf"),
        bad_origin(Holder::end_effector, "gripper", 0, 3, nan, "nan"),
        bad_origin(Holder::item, "part", 1, 1, -inf, "-inf"),
        bad_origin(Holder::item, "part", 3, 3, nan, "nan"),
        bad_vertex(Holder::ball, "ball", 1, nan, "nan"),
        bad_vertex(Holder::ball, "ball", 2, -inf, "-inf", true),
        bad_vertex(Holder::end_effector, "gripper", 0, inf, "inf"),
        bad_vertex(Holder::item, "part", 1, nan, "nan", true),
    };
}

//! A UR10e whose tool touches a ball, or whose end effector or item alone touches a post, at q.
struct TouchingScene {
    std::shared_ptr<robots::UniversalUR10e> arm = std::make_shared<robots::UniversalUR10e>();
    std::shared_ptr<Environment> environment;
    const std::vector<double> q {0.0, -1.2, 1.4, -1.8, -1.57, 0.0};
    const std::vector<double> goal {0.5, -1.2, 1.4, -1.8, -1.57, 0.0};
    //! 2 cm beyond the tool, where the ball touches it.
    Frame at_tool;
    std::shared_ptr<Obstacle> ball;

    explicit TouchingScene(Holder holder) {
        const Frame tool = arm->calculate_tcp(q);
        at_tool =
            Frame::from_translation(tool.translation().x(), tool.translation().y(), tool.translation().z() + 0.02);
        // The end effector hangs 20 cm beyond the flange, the item 40 cm beyond the tool.
        const double reach = holder == Holder::item ? 0.4 : 0.2;
        if (holder == Holder::end_effector) {
            arm->set_end_effector(Obstacle("gripper", Sphere(0.04f), Frame::from_translation(0.0, 0.0, reach)));
        } else if (holder == Holder::item) {
            arm->set_item(Obstacle("part", Sphere(0.04f), Frame::from_translation(0.0, 0.0, reach)));
        }
        environment = std::make_shared<Environment>(arm);
        if (holder == Holder::ball) {
            ball = environment->add_obstacle("ball", Sphere(0.05f), at_tool);
        } else {
            environment->add_obstacle("post", Box(0.02f, 0.02f, 0.02f),
                                      tool * Frame::from_translation(0.0, 0.0, reach));
        }
    }

    //! The obstacle the holder names, as the world or the arm holds it.
    Obstacle& held(Holder holder) {
        return holder == Holder::ball           ? *ball
               : holder == Holder::end_effector ? *arm->end_effector_obstacle
                                                : *arm->item_obstacle;
    }

    //! The obstacle given anew where the holder takes it.
    void give(Holder holder, const Obstacle& obstacle) {
        if (holder == Holder::ball) {
            environment->add_obstacle(obstacle);
        } else if (holder == Holder::end_effector) {
            arm->set_end_effector(obstacle);
        } else {
            arm->set_item(obstacle);
        }
    }
};

// Each way into the world, with every bad value: refused with its message, and the state that
// touches the obstacle still collides, at the margin and place last accepted. A shape value is
// read where the holder's objects are built (the fixed ones by update_fixed_obstacles, the links
// by update_robot, and by a plan, which plans with the arm's links as they are now); the other ways
// leave the world as it was.
TEST(ObstacleValues, EveryWayIntoTheWorldRefusesWhatAddingRefuses) {
    struct Way {
        std::string name;
        std::function<void(TouchingScene&, Planner&)> enter;
        //! Whether the way builds the objects of a fixed obstacle, or of the links.
        bool builds_fixed, builds_links;
    };
    const Way ways[] = {
        {"update_fixed_obstacles", [](TouchingScene& s, Planner&) { s.environment->update_fixed_obstacles(); }, true,
         false},
        {"plan", [](TouchingScene& s, Planner& p) { (void)p.plan(s.q, s.goal); }, false, true},
        {"update_robot", [](TouchingScene& s, Planner&) { s.environment->update_robot(s.arm); }, false, true},
        {"global margin", [](TouchingScene& s, Planner&) { s.environment->set_safety_margin(0.001f); }, false, false},
    };
    const std::vector<double> far {1.5, -1.2, 1.4, -1.8, -1.57, 0.0};
    for (const auto& bad : bad_values()) {
        SCOPED_TRACE(bad.name);
        TouchingScene scene(bad.holder);
        Planner planner(scene.environment);
        ASSERT_TRUE(scene.environment->check_collision(scene.arm, scene.q));
        ASSERT_FALSE(scene.environment->check_collision(scene.arm, far));
        const bool fixed = bad.holder == Holder::ball;

        // Given: the obstacle is not taken, and the world is as it was.
        Obstacle copy = scene.held(bad.holder);
        bad.write(copy);
        EXPECT_EQ(message_of([&] { scene.give(bad.holder, copy); }, fixed ? "environment" : "robot"), bad.message);
        EXPECT_EQ(scene.environment->obstacles.size(), 1u);
        EXPECT_TRUE(scene.environment->check_collision(scene.arm, scene.q));
        EXPECT_FALSE(scene.environment->check_collision(scene.arm, far));

        // Written on the held obstacle in place: a value one way refused stays refused by the next.
        const Obstacle accepted = scene.held(bad.holder);
        bad.write(scene.held(bad.holder));
        for (const auto& way : ways) {
            SCOPED_TRACE(way.name);
            const bool reads = !bad.shape || (fixed ? way.builds_fixed : way.builds_links);
            EXPECT_EQ(message_of([&] { way.enter(scene, planner); }, "environment"), reads ? bad.message : "no error");
            const bool raised = !reads && way.name == "global margin";
            EXPECT_EQ(scene.environment->safety_margin(), raised ? 0.001f : 0.0f);
            if (raised) {
                scene.environment->set_safety_margin(0.0f);
            }
            EXPECT_TRUE(scene.environment->check_collision(scene.arm, scene.q));
            EXPECT_FALSE(scene.environment->check_collision(scene.arm, far));
        }
        // The value last accepted is taken again on every way.
        scene.held(bad.holder) = accepted;
        for (const auto& way : ways) {
            SCOPED_TRACE(way.name);
            EXPECT_EQ(message_of([&] { way.enter(scene, planner); }, "environment"), "no error");
            scene.environment->set_safety_margin(0.0f);
            EXPECT_TRUE(scene.environment->check_collision(scene.arm, scene.q));
        }
    }

    // The obstacle that holds a bad value can still go.
    TouchingScene scene(Holder::ball);
    Planner planner(scene.environment);
    scene.ball->safety_margin = std::numeric_limits<float>::quiet_NaN();
    scene.environment->remove_obstacle(scene.ball);
    EXPECT_FALSE(scene.environment->check_collision(scene.arm, scene.q));
    EXPECT_TRUE(planner.plan(scene.q, scene.goal).has_value());
}

// Valid values on every way: a margin of zero, a wide one, a move, meshes and tools; taken as before.
TEST(ObstacleValues, ValidValuesAreTakenOnEveryWay) {
    TouchingScene scene(Holder::ball);
    auto& [arm, environment, q, goal, at_tool, ball] = scene;
    auto far = environment->add_obstacle("far", Sphere(0.05f), Frame::from_translation(3.0, 0.0, 0.0));
    ASSERT_TRUE(environment->check_collision(arm, q));
    ball->origin = Frame::from_translation(0.0, 3.0, 0.0);
    environment->update_fixed_obstacles();
    EXPECT_FALSE(environment->check_collision(arm, q));

    // A margin written in place is taken by the next rebuild, as it was before these checks.
    far->origin = at_tool * Frame::from_translation(0.0, 0.0, 0.3);
    environment->update_fixed_obstacles();
    EXPECT_FALSE(environment->check_collision(arm, q));
    far->safety_margin = 0.3f;
    environment->update_robot(arm);
    EXPECT_TRUE(environment->check_collision(arm, q));
    far->safety_margin = 0.0f;
    environment->set_safety_margin(0.001f);
    EXPECT_FALSE(environment->check_collision(arm, q));
    environment->set_safety_margin(0.0f);

    // A mesh around the tool, given and rebuilt; a tool and an item as meshes, moved in place.
    ball->collision = cube_with(0, -0.05);
    ball->origin = at_tool;
    environment->update_fixed_obstacles();
    EXPECT_TRUE(environment->check_collision(arm, q));
    environment->remove_obstacle(ball);
    far->origin = arm->calculate_tcp(q) * Frame::from_translation(0.0, 0.0, 0.32);
    environment->update_fixed_obstacles();
    EXPECT_FALSE(environment->check_collision(arm, q));
    arm->set_end_effector(Obstacle("gripper", cube_with(0, -0.05), Frame::from_translation(0.0, 0.0, 0.3)));
    arm->set_item(Obstacle("part", ConvexVector {cube_with(0, -0.05), cube_with(1, 0.05)},
                           Frame::from_translation(0.0, 0.0, 0.15)));
    environment->update_robot(arm);
    EXPECT_TRUE(environment->check_collision(arm, q));  // the gripper reaches the far sphere
    arm->end_effector_obstacle->origin = Frame::from_translation(0.0, 0.0, 0.1);
    environment->update_fixed_obstacles();
    environment->set_safety_margin(0.001f);
    environment->set_safety_margin(0.0f);
    EXPECT_TRUE(environment->check_collision(arm, q));  // not taken before the next update_robot
    environment->update_robot(arm);
    EXPECT_FALSE(environment->check_collision(arm, q));

    Planner planner(environment);
    EXPECT_TRUE(planner.plan(q, goal).has_value());
}

}  // namespace
}  // namespace orvalt::test
