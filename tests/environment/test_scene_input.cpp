// Scene input the collision world cannot answer soundly is refused by value, and overlaps are
// seen also where no safety margin widens a pair.

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

#include "../support/error_text.hpp"
#include "scenes.hpp"

namespace orvalt::test {
namespace {

// Hands an Environment sizes, margins and start positions that are negative, infinite or not a
// number, and compares the whole error text, as message_of returns it, with the expected sentence.
// After a refusal the tests look at what must not have changed: the obstacle list stays empty and
// the old margin stays in force. Valid input of the same kind follows in two of the tests, so that
// refusing everything would fail too. The last test turns to answers instead, posing a UR10e in
// two barely overlapping states at margin 0.
constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();

// A new slider per call, so that no test sees a robot another test has used. Its link is a sphere
// of radius 0.1.
std::shared_ptr<CustomRobot> probe() {
    auto robot = make_slider(Obstacle(Sphere(0.1f)));
    robot->name = "probe";
    return robot;
}

// Each of these made an obstacle that overlaps the probe at x = 0 report free.
TEST(SceneInput, ShapeSizesAndMarginsThatWouldNeverCollideAreRefused) {
    // The message is the complete expected text and also labels the row in a failure report.
    struct Case {
        Obstacle obstacle;
        std::string message;
    };
    // The sides are valid, so the margin is the only value that can be refused. The same box with
    // margin 0 must be accepted further down.
    auto with_margin = [](float margin) {
        Obstacle box("crate", Box(0.5f, 0.5f, 0.5f));
        box.safety_margin = margin;
        return box;
    };
    // Each row has a single bad value among good ones, so the message must name the right one: a
    // box of 0.5, 0.5 and NaN has to be reported as side z.
    const Case cases[] = {
        {Obstacle("crate", Box(-0.5f, 0.5f, 0.5f)),
         "The box side x -0.5 of obstacle 'crate' is not a finite, non-negative length."},
        {Obstacle("crate", Box(0.5f, 0.5f, nan_f)),
         "The box side z nan of obstacle 'crate' is not a finite, non-negative length."},
        {Obstacle("ball", Sphere(-0.2f)),
         "The sphere radius -0.2 of obstacle 'ball' is not a finite, non-negative length."},
        {Obstacle("pill", Capsule(0.2f, nan_f)),
         "The capsule length nan of obstacle 'pill' is not a finite, non-negative length."},
        {Obstacle("post", Cylinder(-0.1f, 1.0f)),
         "The cylinder radius -0.1 of obstacle 'post' is not a finite, non-negative length."},
        {Obstacle("post", Cylinder(0.1f, std::numeric_limits<float>::infinity())),
         "The cylinder length inf of obstacle 'post' is not a finite, non-negative length."},
        {with_margin(-0.3f), "The safety margin -0.3 of obstacle 'crate' is not a finite, non-negative distance."},
        {with_margin(nan_f), "The safety margin nan of obstacle 'crate' is not a finite, non-negative distance."},
    };
    auto robot = probe();
    // All rows share this world, which is why it must still be empty after each refusal.
    Environment environment(robot);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(message_of([&] { environment.add_obstacle(c.obstacle); }, "environment"), c.message);
        EXPECT_TRUE(environment.obstacles.empty());
    }
    // Free before and colliding after the box is added: the hit comes from the box, and 0 is a
    // legal margin.
    EXPECT_FALSE(environment.check_collision(robot, {0.0}));
    environment.add_obstacle(with_margin(0.0f));
    EXPECT_TRUE(environment.check_collision(robot, {0.0}));

    // A link obstacle of such a size is refused when the robot enters the world.
    EXPECT_THROW(Environment(make_slider(Obstacle("link", Sphere(nan_f)))), OrvaltError);
}

// The constructor and the setter must refuse the same values with the same text.
TEST(SceneInput, GlobalMarginsThatAreNoDistanceAreRefused) {
    auto robot = probe();
    for (const float margin : {-0.01f, nan_f, std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(margin);
        // NaN is asked for first; what is neither NaN nor infinite in this list is -0.01.
        const std::string text = std::isnan(margin) ? "nan" : (std::isinf(margin) ? "inf" : "-0.01");
        const std::string message = "The safety margin " + text + " is not a finite, non-negative distance.";
        EXPECT_EQ(message_of([&] { Environment environment(robot, margin); }, "environment"), message);
        // Starts from a legal margin, so that the refused call has an old value it could wrongly
        // overwrite.
        Environment environment(robot, 0.02f);
        EXPECT_EQ(message_of([&] { environment.set_safety_margin(margin); }, "environment"), message);
        EXPECT_EQ(environment.safety_margin(), 0.02f) << "the old margin stays";
    }
}

// Stepping and clamping a non-number walked the joint 0.01 at a time off its limits.
TEST(SceneInput, NearbySearchFromANonNumberIsRefused) {
    // Two stacked obstacles give the arm two joint values, the indices 0 and 1 named in the
    // messages.
    auto arm = make_stack({Obstacle(Sphere(0.05f), Frame::from_translation(0.5, 0, 0)), Obstacle(Sphere(0.01f))});
    arm->name = "arm";
    Environment environment(arm);
    environment.add_obstacle(Cylinder(0.05f, 1.0f), Frame::from_translation(0.5, 0, 0));
    EXPECT_EQ(message_of(
                  [&] {
                      // The bad value comes second, so a check of the first joint alone would miss
                      // it.
                      environment.get_collision_free_joint_position_nearby({0.02, std::nan("")});
                  },
                  "environment"),
              "The joint position to start the search from has the value nan at index 1, which is not a finite "
              "number.");
    EXPECT_EQ(
        message_of(
            [&] {
                environment.get_collision_free_joint_position_nearby({-std::numeric_limits<double>::infinity(), 0});
            },
            "environment"),
        "The joint position to start the search from has the value -inf at index 0, which is not a finite "
        "number.");
    // A finite start in the same scene must still yield a position.
    EXPECT_TRUE(environment.get_collision_free_joint_position_nearby({0.02, 0.0}));
}

// Without a margin the solver's leftover distance, up to its tolerance, must still count as
// contact: these two states overlap by 1.5 mm (a link and a box) and 0.34 mm (links 2 and 6).
TEST(SceneInput, OverlapsWithoutAMarginAreSeen) {
    auto robot = std::make_shared<robots::UniversalUR10e>();
    Environment environment(robot, 0.0f);
    // The upper three rows of a homogeneous transform: rotation in the first three columns,
    // translation in the last.
    const double rows[3][4] = {
        {-0.35328378833439222, 0.47628406135014206, 0.80519814816224855, -0.11045588694609421},
        {0.83385085349114929, -0.22989197887374591, 0.50183905007641127, -0.83278900859493932},
        {0.42412653658098565, 0.84870676381971111, -0.31593276185683949, 0.14526290065440642},
    };
    // Identity supplies the bottom row 0, 0, 0, 1, which the loop below leaves untouched.
    Frame origin = Frame::Identity();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            origin.matrix()(i, j) = rows[i][j];
        }
    }
    auto box = environment.add_obstacle(Box(0.14586255f, 0.176214755f, 0.0254137386f), origin);
    EXPECT_TRUE(environment.check_collision({-4.8062741252920995, 3.1570100813896014, 0.59078503064950905,
                                             -1.2057077513603733, 5.4340047490557799, -2.1467269728756797}))
        << "link 3 overlaps the box";

    // Without the box, only the arm's own links are left to collide in the next state.
    environment.remove_obstacle(box);
    const std::vector<double> folded {-3.9271031440107089, 1.8988399027108978, -2.7009205465451114,
                                      -4.0804882690796429, 3.5742859303558205, 3.1163592397565525};
    EXPECT_TRUE(environment.check_collision(folded)) << "links 2 and 6 overlap";
    environment.collision->enable_distance(true);
    // This form of check takes no joint values, so the robot must be posed before it is called.
    environment.collision->update_joint_position(robot, folded);
    // Starts at the largest float, so that a distance found by the check is smaller. Overlap is
    // reported as a negative distance.
    float distance = std::numeric_limits<float>::max();
    EXPECT_TRUE(environment.collision->check<true>(robot, distance));
    environment.collision->enable_distance(false);
    // The deepest overlap of the state, as the link hulls of the real arm give it.
    EXPECT_NEAR(distance, -0.018129, 2e-5);
}

}  // namespace
}  // namespace orvalt::test
