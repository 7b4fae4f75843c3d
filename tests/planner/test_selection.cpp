/*
 * Tests the rules by which a planner picks among joint positions: a cost that ranks candidates
 * against a reference, and checks that accept or refuse the start and goal. The cost tests build a
 * function from a motion's weights, call it with candidate and reference, and compare the result
 * with values worked by hand or the error with its expected text. The end tests share a slider and
 * a box that collide at one joint position, and pass each check a detail object that receives the
 * colliding pair.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/planner/selection.hpp>

#include "../environment/scenes.hpp"
#include "../robots/arms.hpp"
#include "error_text.hpp"
#include "wrist.hpp"

namespace orvalt {
namespace {

using Joints = std::vector<double>;
using std::numbers::pi;
using test::message_of;

TEST(SelectionCost, DefaultWeightsRankBySquaredDistanceWithoutPosingTheArm) {
    const Motion motion;  // path length weight 0.1, orientation weight 0
    const auto cost = motion::selection_cost(motion);
    // A null arm shows that the tool frame is never asked for.
    EXPECT_NEAR(cost(nullptr, {1.0, 2.0, 0.5}, {0.0, 0.0, 0.5}), 0.1 * 5.0, 1e-12);
    // Squaring drops the sign, and the equal third entries add nothing: (-3)² = 9, weighted to
    // 0.9.
    EXPECT_NEAR(cost(nullptr, {0.0, -3.0, 0.5}, {0.0, 0.0, 0.5}), 0.1 * 9.0, 1e-12);
    EXPECT_EQ(cost(nullptr, {}, {}), 0.0);

    Motion flat = motion;
    flat.path_length_loss_weight = 0.0;
    // A negative weight turns the tilt term off just as zero does. Were it active, the null arm
    // below would be refused, as BadInputNamesTheValue shows.
    flat.orientation_loss_weight = -1.0;
    EXPECT_EQ(motion::selection_cost(flat)(nullptr, {4.0}, {-4.0}), 0.0) << "every candidate costs nothing";
}

TEST(SelectionCost, OrientationTermIsTheTiltAtTheMidpoint) {
    auto wrist = test::make_wrist();
    Motion motion;
    motion.orientation_loss_weight = 1.0;
    struct Case {
        const char* name;
        Joints candidate, reference;
        std::array<double, 3> target;
        double tilt;
    };
    // In the third case the second joint's midpoint is pi / 4, so the tilt is pi / 4 and the cost
    // 0.1 * (pi / 2)² + pi / 4, about 1.032. A tilt taken at the candidate would be pi / 2
    // instead.
    const std::vector<Case> cases {
        {"upright", {0.3, 0.0}, {0.3, 0.0}, {0, 0, 1}, 0.0},
        {"upside down", {0.0, pi}, {0.0, pi}, {0, 0, 1}, pi},
        {"midpoint, not the candidate", {0.0, pi / 2}, {0.0, 0.0}, {0, 0, 1}, pi / 4},
        {"unnormalised target", {0.0, pi / 2}, {0.0, pi / 2}, {0, -5, 0}, 0.0},
    };
    for (const auto& c : cases) {
        motion.orientation_target = c.target;
        const double distance = (c.candidate[0] - c.reference[0]) * (c.candidate[0] - c.reference[0]) +
                                (c.candidate[1] - c.reference[1]) * (c.candidate[1] - c.reference[1]);
        // The factor 0.1 is the default path length weight, which this motion keeps until the loop
        // is over.
        EXPECT_NEAR(motion::selection_cost(motion)(wrist, c.candidate, c.reference), 0.1 * distance + c.tilt, 1e-9)
            << c.name;
    }

    motion.orientation_target = {0, 0, 1};
    motion.orientation_loss_weight = 2.5;
    motion.path_length_loss_weight = 0.0;
    EXPECT_NEAR(motion::selection_cost(motion)(wrist, {0.0, pi}, {0.0, pi}), 2.5 * pi, 1e-9) << "weighted tilt";
    // Evaluating the cost moves the arm it is given, so a caller that needs the earlier pose has
    // to restore it. Here the second joint is left at pi and the tool's z axis points down.
    const Frame tool = wrist->tcp_position();
    EXPECT_NEAR(tool.linear().col(2).z(), -1.0, 1e-9) << "the arm stays posed at the midpoint";
}

TEST(SelectionCost, BadInputNamesTheValue) {
    auto wrist = test::make_wrist();
    wrist->name = "wrist";
    Motion plain;
    Motion tilted;
    tilted.orientation_loss_weight = 1.0;
    // Copied after the weight is set, so the orientation term is active and its zero target
    // matters.
    Motion aimless = tilted;
    aimless.orientation_target = {0.0, 0.0, 0.0};
    struct Case {
        const char* name;
        // Each call both builds and evaluates the cost, so the test does not fix which of the two
        // steps throws.
        std::function<void()> call;
        std::string text;
    };
    const std::vector<Case> cases {
        {"sizes differ",
         [&] {
             motion::selection_cost(plain)(wrist, {1.0, 2.0}, {1.0});
         },
         "The selection cost's candidate (1, 2) has 2 entries, but the reference (1) has 1."},
        {"plain distance, sizes differ", [&] { motion::joint_distance_cost(nullptr, {}, {0.5}); },
         "The selection cost's candidate () has 0 entries, but the reference (0.5) has 1."},
        {"no arm", [&] { motion::selection_cost(tilted)(nullptr, {0.0}, {0.0}); },
         "The selection cost's orientation term needs an arm, but none was given."},
        {"wrong arm size",
         [&] {
             // Both positions have three entries, so they pass the comparison with each other and
             // only the arm's two joints can refuse them.
             motion::selection_cost(tilted)(wrist, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0});
         },
         "The selection cost's candidate (0, 0, 0) has 3 entries, but arm 'wrist' has 2 degrees of freedom."},
        {"zero target",
         [&] {
             motion::selection_cost(aimless)(wrist, {0.0, 0.0}, {0.0, 0.0});
         },
         "The orientation target (0, 0, 0) is not a direction."},
    };
    for (const auto& c : cases) {
        const std::string message = message_of(c.call);
        EXPECT_NE(message.find("[orvalt.exception.planner]"), std::string::npos) << c.name << ": " << message;
        EXPECT_NE(message.find(c.text), std::string::npos) << c.name << ": " << message;
    }
}

// A slider whose ball meets a box standing at x = 1: the position 1 collides, 0 is free.
class EndChecks : public ::testing::Test {
protected:
    // Declared before the environment because members are initialised in declaration order and the
    // environment is built from the slider.
    std::shared_ptr<robots::CustomRobot> slider {test::make_slider(Obstacle(Sphere(0.1f)))};
    Environment environment {slider};
    std::shared_ptr<Obstacle> box;

    // The returned pointer is kept so that a test can compare the reported obstacle by identity.
    void SetUp() override { box = environment.add_obstacle(Box(0.2f, 0.2f, 0.2f), Frame::from_translation(1, 0, 0)); }
};

TEST_F(EndChecks, CollidingEndIsAcceptedOnlyWhenALinearSectionOrTheFlagExcusesIt) {
    struct Case {
        const char* name;
        bool retraction, approach, ignore_collisions;
        bool start_accepted, goal_accepted;
    };
    const std::vector<Case> cases {
        {"plain", false, false, false, false, false},
        {"retraction", true, false, false, true, false},
        {"approach", false, true, false, false, true},
        {"ignore collisions", false, false, true, true, true},
    };
    for (const auto& c : cases) {
        Motion motion;
        // A default section is enough: its presence excuses the start alone, as an approach
        // excuses the goal alone.
        if (c.retraction) {
            motion.linear_retraction = LinearSection {};
        }
        if (c.approach) {
            motion.linear_approach = LinearSection {};
        }
        motion.ignore_collisions = c.ignore_collisions;
        const auto set = motion::point_to_point_selection(motion, environment);
        CollisionDetail detail;
        EXPECT_EQ(set.start_check(slider, {1.0}, detail), c.start_accepted) << c.name;
        EXPECT_EQ(set.goal_check(slider, {1.0}, detail), c.goal_accepted) << c.name;
        // A fresh detail, since the calls at the colliding position may have written to the other
        // one; an accepted position must leave this one null.
        CollisionDetail free;
        EXPECT_TRUE(set.start_check(slider, {0.0}, free)) << c.name;
        EXPECT_TRUE(set.goal_check(slider, {0.0}, free)) << c.name;
        EXPECT_EQ(free.link_obstacle, nullptr) << c.name;
    }
}

TEST_F(EndChecks, RejectionNamesTheCollidingPair) {
    Motion motion;
    CollisionDetail detail;
    EXPECT_FALSE(motion::goal_validity(motion, environment)(slider, {1.0}, detail));
    // Addresses are compared, so the detail must point at the slider's own obstacle, not a copy,
    // and is usable only as long as that obstacle exists.
    EXPECT_EQ(detail.link_obstacle, &slider->link_obstacles[1]);
    EXPECT_EQ(detail.other_obstacle, box.get());
}

TEST_F(EndChecks, ChecksReadTheMotionWhenCalled) {
    Motion motion;
    // The check refers to the motion instead of copying it, so the motion must outlive the check.
    // With a copy, setting the flag below would change nothing and the second call would still
    // refuse.
    const auto check = motion::start_validity(motion, environment);
    CollisionDetail detail;
    EXPECT_FALSE(check(slider, {1.0}, detail));
    motion.ignore_collisions = true;
    EXPECT_TRUE(check(slider, {1.0}, detail));
}

TEST_F(EndChecks, LinearSetAcceptsEverythingAndRanksByPlainDistance) {
    // Takes neither motion nor environment, so even the colliding position 1 passes both checks.
    const auto set = motion::linear_selection();
    CollisionDetail detail;
    EXPECT_TRUE(set.start_check(slider, {1.0}, detail));
    EXPECT_TRUE(set.goal_check(slider, {1.0}, detail));
    EXPECT_EQ(detail.link_obstacle, nullptr) << "the detail is left untouched";
    EXPECT_EQ(detail.other_obstacle, nullptr);
    // No path length weight applies here: (1 - 0)² + (-2 - 1)² = 10, where the default selection
    // cost would give 1.
    EXPECT_NEAR(set.cost(nullptr, {1.0, -2.0}, {0.0, 1.0}), 10.0, 1e-12);
}

}  // namespace
}  // namespace orvalt
