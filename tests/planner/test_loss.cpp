/*
 * Checks the planner's loss: the duration of a timed profile plus a weighted length term and a
 * weighted orientation term. Most tests build a request, time it and hand both to the loss, so
 * expected values are stated relative to the profile's own duration. The orientation tests use a
 * two-joint wrist whose tilt can be worked out by hand. The last tests cover the errors for
 * unusable input, and terms of weight 0, which must not look at theirs.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/planner/loss.hpp>
#include <orvalt/robots/dual_arm.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

#include "../robots/arms.hpp"
#include "error_text.hpp"
#include "wrist.hpp"

namespace orvalt {
namespace {

using motion::Loss;
using Joints = std::vector<double>;
using std::numbers::pi;
using test::message_of;

// The length of the start sets the degrees of freedom, so the goal, the limits and the
// intermediate positions need as many values. The robot is dereferenced for its limits and must
// not be null.
mirvek::InputParameter request(const std::shared_ptr<Robot>& robot, const Joints& start, const Joints& goal,
                               const std::vector<Joints>& intermediate = {}) {
    mirvek::InputParameter input(start.size(), intermediate.size());
    input.current_position = start;
    input.target_position = goal;
    input.intermediate_positions = intermediate;
    input.max_velocity = robot->get_max_velocity();
    input.max_acceleration = robot->get_max_acceleration();
    input.max_jerk = robot->get_max_jerk();
    return input;
}

//! The time-optimal profile of the request, as the planner times its paths.
mirvek::Trajectory timed(const mirvek::InputParameter& input) {
    const std::size_t waypoints = input.intermediate_positions.size();
    mirvek::Mirvek generator(input.degrees_of_freedom, 0.001, waypoints);
    mirvek::Trajectory profile(input.degrees_of_freedom, waypoints);
    const auto result = generator.calculate(input, profile);
    // ASSERT_* cannot stand in a function that returns a value. A failed calculation marks the
    // test as failed, yet the caller still goes on with the profile.
    EXPECT_EQ(result, mirvek::Result::Success);
    return profile;
}

Motion weighted(double path_length_weight, double orientation_weight, std::array<double, 3> target = {0.0, 0.0, 1.0}) {
    Motion motion;
    motion.path_length_loss_weight = path_length_weight;
    motion.orientation_loss_weight = orientation_weight;
    motion.orientation_target = target;
    return motion;
}

TEST(Loss, DefaultsAddALengthTermPerDegreeOfFreedom) {
    const auto robot = std::make_shared<robots::UniversalUR5e>();
    const auto input = request(robot, Joints(6, 0.0), {1.0, 0, 0, 0, 0, 0});
    const auto profile = timed(input);
    ASSERT_GT(profile.duration, 0.0);
    // The default length weight is 0.1 and the default orientation term adds nothing. One joint
    // moves by 1, shared over 6 joints: 0.1 · 1 / 6 ≈ 0.0167.
    EXPECT_DOUBLE_EQ(Loss::calculate(robot, Motion(), input, profile), profile.duration + 0.1 * 1.0 / 6.0);
}

TEST(Loss, LengthTermFollowsTheStraightSegmentsThroughTheIntermediatePositions) {
    struct Case {
        const char* name;
        double weight;
        Joints goal;
        std::vector<Joints> intermediate;
        double expected_term;
    };
    const double w = 0.1;
    // The length is the sum of the Euclidean distances between successive positions, divided by
    // the 6 joints. The detour over (0.5, 0.5) makes two pieces of √0.5 ≈ 0.707, together √2.
    // Three unit steps in the given order make 3; with the two intermediate positions swapped it
    // would be 3.83.
    const std::vector<Case> cases {
        {"no weight", 0.0, {1, 0, 0, 0, 0, 0}, {}, 0.0},
        {"negative weight", -1.0, {1, 0, 0, 0, 0, 0}, {}, 0.0},
        {"several joints", w, {0.3, 0.4, 0, 0, 0, 0}, {}, w * 0.5 / 6},
        {"on the line", w, {1, 0, 0, 0, 0, 0}, {{0.25, 0, 0, 0, 0, 0}, {0.5, 0, 0, 0, 0, 0}}, w * 1.0 / 6},
        {"off the line", w, {1, 0, 0, 0, 0, 0}, {{0.5, 0.5, 0, 0, 0, 0}}, w * std::sqrt(2.0) / 6},
        {"in their order", w, {0, 1, 0, 0, 0, 0}, {{1, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}}, w * 3.0 / 6},
        {"back to the start", 2.0, {0, 0, 0, 0, 0, 0}, {{0, 0, 0, 0, 0, 0.5}}, 2.0 * 1.0 / 6},
    };
    const auto robot = std::make_shared<robots::UniversalUR5e>();
    for (const auto& c : cases) {
        const auto input = request(robot, Joints(6, 0.0), c.goal, c.intermediate);
        const auto profile = timed(input);
        EXPECT_NEAR(Loss::calculate(robot, weighted(c.weight, 0.0), input, profile) - profile.duration, c.expected_term,
                    1e-12)
            << c.name;
    }
}

TEST(Loss, OrientationDeviationIsTheLargestToolTiltAlongTheProfile) {
    struct Case {
        const char* name;
        Joints start;
        Joints goal;
        std::array<double, 3> target;
        double expected;
    };
    // The first joint turns the tool about z, the second tilts it away from z. The largest angle
    // on the way counts, not the last: against (0, 1, 0) the tool starts at a right angle and ends
    // aligned, and the result is still π/2.
    const std::vector<Case> cases {
        {"turning about the target keeps it", {0, 0}, {2, 0}, {0, 0, 1}, 0.0},
        {"tilting by a quarter turn", {0, 0}, {0, pi / 2}, {0, 0, 1}, pi / 2},
        {"the length of the target does not count", {0, 0}, {0, pi / 2}, {0, 0, 5}, pi / 2},
        {"tilting towards a sideways target", {0, 0}, {0, -pi / 2}, {0, 1, 0}, pi / 2},
        {"passing through the opposite direction", {0, 0.5}, {0, pi}, {0, 0, 1}, pi},
        {"turned and tilted against a sideways target", {0, 0}, {pi / 2, pi / 2}, {-1, 0, 0}, pi},
        // Rounding puts the cosine of this pose just below −1.
        {"ending exactly against an oblique target", {0, 0}, {pi / 2, pi / 4}, {-3, 0, -3}, pi},
        {"a profile of duration 0 keeps one pose", {0, 0.7}, {0, 0.7}, {0, 0, 1}, 0.7},
    };
    const auto arm = test::make_wrist();
    for (const auto& c : cases) {
        const auto profile = timed(request(arm, c.start, c.goal));
        // The arccosine of a value below −1 is NaN, and EXPECT_NEAR fails on NaN, so the oblique
        // case also catches rounding that gets through.
        EXPECT_NEAR(Loss::calculate_max_orientation_deviation(arm, c.target, profile), c.expected, 1e-9) << c.name;
    }
}

TEST(Loss, OrientationTermIsWeightedAndAddedToTheLengthTerm) {
    const auto arm = test::make_wrist();
    const auto input = request(arm, {0, 0}, {1.0, pi});
    const auto profile = timed(input);
    const double length = std::hypot(1.0, pi);

    EXPECT_NEAR(Loss::calculate(arm, weighted(0.0, 1.0), input, profile), profile.duration + pi, 1e-9);
    // Against −z the largest deviation, π, is at the start of the motion instead of its end. The
    // length √(1 + π²) ≈ 3.297 is shared over 2 joints, so the terms are 0.5 · 3.297 / 2 ≈ 0.824
    // and 2π ≈ 6.283.
    EXPECT_NEAR(Loss::calculate(arm, weighted(0.5, 2.0, {0, 0, -1}), input, profile),
                profile.duration + 0.5 * length / 2 + 2.0 * pi, 1e-9);
    EXPECT_DOUBLE_EQ(Loss::calculate(arm, weighted(0.0, 0.0), input, profile), profile.duration);
}

TEST(Loss, OrientationTermPosesTheArmAtTheProfileEnd) {
    const auto arm = test::make_wrist();
    const auto profile = timed(request(arm, {0, 0}, {0.4, 1.2}));
    // The returned angle is dropped: the test is about the side effect that the arm stays at the
    // last pose of the profile.
    Loss::calculate_max_orientation_deviation(arm, {0, 0, 1}, profile);
    EXPECT_TRUE(arm->tcp_position().isApprox(arm->calculate_tcp({0.4, 1.2}), 1e-12));
}

TEST(Loss, BadInputIsRefusedWithTheValueNamed) {
    const auto arm = test::make_wrist();
    const auto input = request(arm, {0, 0}, {0, 1});
    const auto profile = timed(input);
    const auto dual = std::make_shared<robots::DualArm>(test::make_wrist(), test::make_wrist());
    dual->name = "twins";

    // Each copy spoils one field, so input and profile stay valid for the other rows.
    auto short_intermediate = input;
    short_intermediate.intermediate_positions = {{0.5}};
    auto no_dofs = input;
    no_dofs.degrees_of_freedom = 0;
    auto long_target = input;
    long_target.target_position = {0, 1, 2};
    auto endless = profile;
    endless.duration = std::numeric_limits<double>::infinity();
    auto backwards = profile;
    backwards.duration = -1.0;
    // This profile is valid in itself, but its six joints do not fit the two of the wrist.
    const auto six_joint_profile =
        timed(request(std::make_shared<robots::UniversalUR5e>(), Joints(6, 0.0), {1, 0, 0, 0, 0, 0}));

    struct Case {
        const char* name;
        std::function<void()> call;
        const char* named;
    };
    // The weights choose which term has to find the fault: weighted(0, 1) switches the length term
    // off, a default Motion the orientation term. The lambdas hold references to the locals above,
    // so they must run within this test.
    const std::vector<Case> cases {
        {"a robot of two arms", [&] { Loss::calculate(dual, weighted(0, 1), input, profile); }, "'twins'"},
        {"no robot", [&] { Loss::calculate(nullptr, weighted(0, 1), input, profile); }, "needs a robot"},
        {"no arm",
         [&] {
             Loss::calculate_max_orientation_deviation(nullptr, {0, 0, 1}, profile);
         },
         "needs an arm"},
        {"a target of zero length",
         [&] {
             Loss::calculate(arm, weighted(0, 1, {0, 0, 0}), input, profile);
         },
         "(0, 0, 0)"},
        {"a target that is not a number",
         [&] {
             Loss::calculate_max_orientation_deviation(arm, {0, NAN, 1}, profile);
         },
         "(0, nan, 1)"},
        {"a profile of other joints",
         [&] {
             Loss::calculate_max_orientation_deviation(arm, {0, 0, 1}, six_joint_profile);
         },
         "has 6 degrees"},
        {"an endless profile",
         [&] {
             Loss::calculate_max_orientation_deviation(arm, {0, 0, 1}, endless);
         },
         "inf"},
        {"a negative duration",
         [&] {
             Loss::calculate_max_orientation_deviation(arm, {0, 0, 1}, backwards);
         },
         "-1.0"},
        {"a short intermediate position", [&] { Loss::calculate(arm, Motion(), short_intermediate, profile); },
         "intermediate position 0 (0.5)"},
        {"a long target position", [&] { Loss::calculate(arm, Motion(), long_target, profile); }, "(0, 1, 2)"},
        {"no degrees of freedom", [&] { Loss::calculate(arm, Motion(), no_dofs, profile); }, "has 0"},
    };
    for (const auto& c : cases) {
        const std::string message = message_of(c.call);
        EXPECT_NE(message.find("[orvalt.exception.planner]"), std::string::npos) << c.name << ": " << message;
        EXPECT_NE(message.find(c.named), std::string::npos) << c.name << ": " << message;
    }
}

TEST(Loss, TermsThatAreSwitchedOffReadNothingOfTheirInput) {
    // The planner scores paths of any robot with the default weights: neither a robot of two arms
    // nor a robot at all matters while the orientation weight is 0.
    const auto arm = test::make_wrist();
    const auto input = request(arm, {0, 0}, {0, 1});
    const auto profile = timed(input);
    const auto dual = std::make_shared<robots::DualArm>(test::make_wrist(), test::make_wrist());
    // One joint moves by 1, shared over 2 joints, so 0.05 is added. The divisor comes from the
    // request and not from the robot: two wrists have four joints together, and a null robot has
    // none to ask for.
    const double expected = profile.duration + 0.1 * 1.0 / 2;
    EXPECT_DOUBLE_EQ(Loss::calculate(dual, Motion(), input, profile), expected);
    EXPECT_DOUBLE_EQ(Loss::calculate(nullptr, Motion(), input, profile), expected);
}

}  // namespace
}  // namespace orvalt
