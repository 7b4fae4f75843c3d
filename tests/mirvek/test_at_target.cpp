// DoFs that start at their target state: standing still takes no time, but a DoF that moves or accelerates
// there can only take a positive duration by leaving and coming back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvalt/mirvek/mirvek.hpp"
#include "orvalt/mirvek/steps.hpp"
#include "random_requests.hpp"

using namespace orvalt::mirvek;

namespace {

// DoF 0 holds an acceleration at its target: p = 0, v = 0, a = 0.5 with limits 1/1/jerk; DoF 1 (if any) moves
// from rest at 0 to rest at 1 with limits 1/1/1.
InputParameter accelerating_at_target(std::size_t dofs, double jerk) {
    InputParameter input(dofs);
    input.max_velocity.assign(dofs, 1.0);
    input.max_acceleration.assign(dofs, 1.0);
    input.max_jerk.assign(dofs, 1.0);
    input.max_jerk[0] = jerk;
    input.current_acceleration[0] = 0.5;
    input.target_acceleration[0] = 0.5;
    if (dofs > 1) {
        input.target_position[1] = 1.0;
    }
    return input;
}

// DoF 0 at its target position, moving with its target velocity: p = 0.3, v = 0.5, limits 1/1/1; DoF 1 (if
// any) moves from rest at 0 to rest at 0.1.
InputParameter moving_at_target(std::size_t dofs) {
    InputParameter input(dofs);
    input.max_velocity.assign(dofs, 1.0);
    input.max_acceleration.assign(dofs, 1.0);
    input.max_jerk.assign(dofs, 1.0);
    input.current_position[0] = input.target_position[0] = 0.3;
    input.current_velocity[0] = input.target_velocity[0] = 0.5;
    if (dofs > 1) {
        input.target_position[1] = 0.1;
    }
    return input;
}

double alone(InputParameter input, std::size_t dof) {
    InputParameter single(1);
    auto pick = [dof](const std::vector<double>& values) { return std::vector<double> {values[dof]}; };
    single.current_position = pick(input.current_position);
    single.current_velocity = pick(input.current_velocity);
    single.current_acceleration = pick(input.current_acceleration);
    single.target_position = pick(input.target_position);
    single.target_velocity = pick(input.target_velocity);
    single.target_acceleration = pick(input.target_acceleration);
    single.max_velocity = pick(input.max_velocity);
    single.max_acceleration = pick(input.max_acceleration);
    single.max_jerk = pick(input.max_jerk);
    Mirvek generator(1, 0.01);
    Trajectory trajectory(1);
    EXPECT_EQ(generator.calculate(single, trajectory), Result::Success);
    return trajectory.duration;
}

}  // namespace

TEST(AtTarget, BlockTakesNoTimeAndBlocksEverythingShorterThanALoop) {
    // The shortest loop of a DoF at rest velocity holding a0 swings the acceleration to -a0 and back: 4 a0 / j.
    struct Case {
        double a, jerk;
    };
    for (const Case& test : {Case {0.5, 0.6}, Case {0.5, 1.0}, Case {0.3, 1.0}, Case {-0.7, 2.0}, Case {0.1, 3.0}}) {
        SCOPED_TRACE("a = " + std::to_string(test.a) + ", jerk " + std::to_string(test.jerk));
        Profile input;
        input.a[0] = input.af = test.a;
        PositionStep1 step(0, 0, test.a, 0, 0, test.a, 1, -1, 1, -1, test.jerk);
        Block block;
        ASSERT_TRUE(step.get_profile(input, block));
        EXPECT_EQ(block.t_min, 0.0);
        ASSERT_TRUE(block.a.has_value());
        EXPECT_EQ(block.a->left, 0.0);
        EXPECT_NEAR(block.a->right, 4 * std::abs(test.a) / test.jerk, 1e-12);
        EXPECT_NEAR(block.a->profile.p[7], 0.0, 1e-8);
        EXPECT_NEAR(block.a->profile.a[7], test.a, 1e-10);
    }
}

TEST(AtTarget, AcceleratingDofIsSynchronisedThroughItsLoop) {
    const double loop = 4 * 0.5 / 0.6;
    for (Synchronization sync : {Synchronization::Time, Synchronization::Phase, Synchronization::TimeIfNecessary}) {
        SCOPED_TRACE(static_cast<int>(sync));
        InputParameter input = accelerating_at_target(2, 0.6);
        input.synchronization = sync;
        Mirvek generator(2, 0.01);
        Trajectory trajectory(2);
        ASSERT_EQ(generator.calculate(input, trajectory), Result::Success);
        EXPECT_EQ(test_support::check_trajectory(input, trajectory), "");
        // DoF 1 alone needs less than the loop, so the loop decides.
        EXPECT_LT(alone(input, 1), loop);
        EXPECT_NEAR(trajectory.duration, loop, 1e-9);
    }

    // Alone, it takes no time; a minimum duration shorter than the loop is served by the loop.
    for (double jerk : {0.6, 1.0}) {
        InputParameter input = accelerating_at_target(1, jerk);
        Mirvek generator(1, 0.01);
        Trajectory trajectory(1);
        ASSERT_EQ(generator.calculate(input, trajectory), Result::Success);
        EXPECT_EQ(trajectory.duration, 0.0);
        input.minimum_duration = 1.0;
        ASSERT_EQ(generator.calculate(input, trajectory), Result::Success);
        EXPECT_EQ(test_support::check_trajectory(input, trajectory), "");
        EXPECT_NEAR(trajectory.duration, 4 * 0.5 / jerk, 1e-9);
        input.minimum_duration = 5.0;
        ASSERT_EQ(generator.calculate(input, trajectory), Result::Success);
        EXPECT_EQ(test_support::check_trajectory(input, trajectory), "");
        EXPECT_NEAR(trajectory.duration, 5.0, 1e-12);
    }
}

TEST(AtTarget, MovingDofTakesNoTime) {
    {
        InputParameter input = moving_at_target(1);
        input.min_position = std::vector<double> {0.2};
        input.max_position = std::vector<double> {0.4};
        Mirvek generator(1, 0.01);
        Trajectory trajectory(1);
        ASSERT_EQ(generator.calculate(input, trajectory), Result::Success);
        EXPECT_EQ(trajectory.duration, 0.0);
    }
    {
        // Not synchronised, it does not stretch the other DoF; it moves on with its target velocity meanwhile.
        InputParameter input = moving_at_target(2);
        input.synchronization = Synchronization::None;
        Mirvek generator(2, 0.01);
        Trajectory trajectory(2);
        ASSERT_EQ(generator.calculate(input, trajectory), Result::Success);
        EXPECT_EQ(test_support::check_trajectory(input, trajectory), "");
        const double other = alone(input, 1);
        EXPECT_LT(other, 2.0);
        EXPECT_NEAR(trajectory.duration, other, 1e-12);
    }
    {
        // Synchronised, it must be back at its target state together with the other DoF: only a loop does that.
        InputParameter input = moving_at_target(2);
        Mirvek generator(2, 0.01);
        Trajectory trajectory(2);
        ASSERT_EQ(generator.calculate(input, trajectory), Result::Success);
        EXPECT_EQ(test_support::check_trajectory(input, trajectory), "");
        EXPECT_GT(trajectory.duration, alone(input, 1));
    }
}
